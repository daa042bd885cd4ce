// flashldr-sim in a pseudo-terminal, its output read back through libvterm:
// the screen a user would see, cell by cell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace pty {

struct Cell {
    std::string text;  // UTF-8, " " for an empty cell
    bool bold = false;
    bool reverse = false;
    int fg = -1;  // palette index, -1 for the terminal's default
    int bg = -1;
};

class Screen {
public:
    // Starts `program` with `arguments` on a terminal of rows x columns,
    // TERM as given, a UTF-8 locale.
    Screen(const std::string& program, const std::vector<std::string>& arguments, int rows,
           int columns, const std::string& term = "xterm-256color");
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void type(const std::string& bytes);  // as the keyboard sends them
    void resize(int rows, int columns);
    void signal(int number);  // to the program, as kill(1) sends it
    // Closes the terminal, as closing its window does: the program gets SIGHUP
    // and nothing more of its output is read.
    void hang_up();

    // Reads the program's output until `done` holds or the time is up, then
    // the rest of that frame; says whether it held.
    bool wait_for(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool wait_for_text(const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Reads what comes for `time`.
    void settle(std::chrono::milliseconds time = std::chrono::milliseconds(300));

    std::string row(int row) const;
    std::string text() const;  // every row, newline after each
    bool shows(const std::string& text) const {
        return this->text().find(text) != std::string::npos;
    }
    Cell cell(int row, int column) const;
    int rows() const { return rows_; }
    int columns() const { return columns_; }

    // Waits for the program to end; its exit status, or -1 on a signal or
    // when it does not end in time.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Everything the program wrote after leaving the window (the last lines).
    const std::string& raw_output() const { return raw_; }
    // Whether the terminal is back in line mode (line editing and echo), as
    // a program leaves it when it gives the terminal back.
    bool in_line_mode() const;

private:
    bool pump(std::chrono::milliseconds wait);  // whether anything came

    int master_ = -1;
    pid_t child_ = -1;
    int status_ = -1;
    bool exited_ = false;
    int rows_;
    int columns_;
    VTerm* vterm_ = nullptr;
    VTermScreen* screen_ = nullptr;
    std::string raw_;
};

}  // namespace pty
