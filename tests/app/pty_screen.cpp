#include "pty_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <vterm.h>

namespace pty {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFrameGap = std::chrono::milliseconds(40);
constexpr auto kFrameTail = std::chrono::milliseconds(200);

std::string utf8(uint32_t code) {
    std::string out;
    out.reserve(4);
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
    return out;
}

int palette_index(const VTermColor& colour, bool foreground) {
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour))
        return -1;
    if (VTERM_COLOR_IS_INDEXED(&colour)) return colour.indexed.idx;
    return -2;  // a direct colour: not what these terminals are sent
}

}  // namespace

Screen::Screen(const std::string& program, const std::vector<std::string>& arguments, int rows,
               int columns, const std::string& term)
    : rows_(rows), columns_(columns) {
    struct winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    child_ = forkpty(&master_, nullptr, nullptr, &size);
    if (child_ < 0) throw std::runtime_error("forkpty failed");
    if (child_ == 0) {
        setenv("TERM", term.c_str(), 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    vterm_ = vterm_new(rows, columns);
    vterm_set_utf8(vterm_, 1);
    screen_ = vterm_obtain_screen(vterm_);
    vterm_screen_reset(screen_, 1);
}

Screen::~Screen() {
    if (!exited_ && child_ > 0) {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (vterm_) vterm_free(vterm_);
}

void Screen::type(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        if (n > 0) done += size_t(n);
    }
}

void Screen::resize(int rows, int columns) {
    rows_ = rows;
    columns_ = columns;
    struct winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);  // the program gets SIGWINCH
    vterm_set_size(vterm_, rows, columns);
}

void Screen::signal(int number) {
    if (!exited_ && child_ > 0) kill(child_, number);
}

void Screen::hang_up() {
    if (master_ >= 0) close(master_);
    master_ = -1;
}

bool Screen::in_line_mode() const {
    termios modes{};
    if (master_ < 0 || tcgetattr(master_, &modes) != 0) return false;
    return (modes.c_lflag & ICANON) && (modes.c_lflag & ECHO);
}

bool Screen::pump(std::chrono::milliseconds wait) {
    if (master_ < 0) {
        std::this_thread::sleep_for(wait);
        return false;
    }
    struct pollfd fd = {master_, POLLIN, 0};
    if (poll(&fd, 1, int(wait.count())) <= 0) return false;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) return true;
        vterm_input_write(vterm_, buffer, size_t(n));
        raw_.append(buffer, size_t(n));
        if (raw_.size() > (1u << 20)) raw_.erase(0, raw_.size() - (1u << 16));
    }
}

bool Screen::wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        pump(std::chrono::milliseconds(0));
        if (done()) {
            // The rest of that frame: a paint can arrive in several pieces.
            const auto quiet_by = Clock::now() + kFrameTail;
            while (Clock::now() < quiet_by && pump(kFrameGap)) {
            }
            return true;
        }
        if (Clock::now() >= end) return false;
        pump(std::chrono::milliseconds(20));
    }
}

bool Screen::wait_for_text(const std::string& text, std::chrono::milliseconds limit) {
    return wait_for([&] { return shows(text); }, limit);
}

void Screen::settle(std::chrono::milliseconds time) {
    const auto end = Clock::now() + time;
    while (Clock::now() < end)
        pump(std::chrono::milliseconds(20));
}

Cell Screen::cell(int row, int column) const {
    VTermScreenCell cell = {};
    Cell result;
    if (!vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell)) return result;
    std::string text;
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
        text.append(utf8(cell.chars[i]));
    result.text = text.empty() ? std::string(1, ' ') : std::move(text);
    result.bold = cell.attrs.bold;
    result.reverse = cell.attrs.reverse;
    result.fg = palette_index(cell.fg, true);
    result.bg = palette_index(cell.bg, false);
    return result;
}

std::string Screen::row(int row) const {
    std::string text;
    for (int column = 0; column < columns_; ++column)
        text += cell(row, column).text;
    return text;
}

std::string Screen::text() const {
    std::string text;
    for (int r = 0; r < rows_; ++r)
        text += row(r) + "\n";
    return text;
}

int Screen::wait_exit(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!exited_) {
        pump(std::chrono::milliseconds(20));
        int status = 0;
        const pid_t got = waitpid(child_, &status, WNOHANG);
        if (got == child_) {
            exited_ = true;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pump(std::chrono::milliseconds(50));
            break;
        }
        if (Clock::now() >= end) return -1;
    }
    return status_;
}

}  // namespace pty
