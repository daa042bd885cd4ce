// The BIOS stand-in: the video and keyboard services the program calls
// (interrupt 10h functions 00h and 0Fh, interrupt 16h functions 10h and 11h)
// and the keyboard buffer behind them.
//
// The keyboard interrupt (IRQ 1, interrupt 09h) takes the keyboard's bytes out
// of the 8042 one at a time: a make code's key goes into the buffer, break
// codes and E0h prefixes are only taken. Ctrl-Break empties the buffer, then
// stores 0000h; it and Ctrl-C (2E03h, which stays in the buffer) leave a
// break pending for DOS. The board runs the interrupt whenever the processor
// could take it (see Board::interrupt_window); the keyboard services run it
// themselves, as the real ones enable interrupts while they look.
//
// Not emulated: graphics modes (a mode number other than 03h or 07h is kept
// and reported, its screen is the colour text buffer), pages, the cursor
// shape, scrolling, every other function of either interrupt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace sim {

class Board;

constexpr size_t kBiosKeyBufferSlots = 15;  // 16-word ring, one slot kept free

class Bios {
public:
    explicit Bios(Board& board) : board_(board) {}

    // Interrupt 10h.
    uint8_t get_video_mode();           // fn 0Fh: AL
    void set_video_mode(uint8_t mode);  // fn 00h: clears the mode's screen, cursor to 0

    // Interrupt 16h. An empty buffer gives nullopt: the caller (a backend) then
    // waits for a key to be typed, as the real service does.
    std::optional<uint16_t> read_key();  // fn 10h: removes the key
    std::optional<uint16_t> peek_key();  // fn 11h: leaves it
    // One look of fn 10h's wait, which runs with interrupts enabled: IRQ 1
    // takes what the 8042 holds, then whether a key is there to read. Both
    // backends wait on it before read_key, so the call is on record once.
    bool key_ready_for_read();

    // IRQ 1 until the 8042 holds no more keyboard bytes.
    void keyboard_interrupt();
    // A key into the buffer; a full buffer drops it, as the BIOS does (with a beep).
    void store_key(uint16_t code);
    size_t keys_buffered() const { return buffer_.size(); }

    // Ctrl-C or Ctrl-Break taken since the last call.
    bool take_break_pending();

    // At power-on: an empty buffer, every vector at the ROM's IRET, the data
    // area as the board's config has it.
    void reset();
    // The cursor at `cell`, in the CRTC and in the data area.
    void place_cursor(uint16_t cell);

private:
    Board& board_;
    std::deque<uint16_t> buffer_;
    bool break_pending_ = false;
};

}  // namespace sim
