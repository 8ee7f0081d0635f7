// The LZMA decoder's loop (lzma_decoder.h), in a file of its own: the
// Windows program builds it for speed and the rest of its LZMA and XZ code
// for size (shell/CMakeLists.txt).
#include "methods/lzma_decoder.h"

namespace ombrex {

namespace lzma {

// Writes the window bytes not yet written; wraps the window when it is full.
ResultCode Decoder::flush() {
    ResultCode r = sink.write(sink.context, f.window + written, c.pos - written);
    written = c.pos;
    if (c.pos == f.windowSize) c.pos = written = 0;
    return r;
}

ResultCode Decoder::decode() {
    for (;;) {
        if (pendingLength != 0) pendingLength = c.copy(f, pendingLength);
        const uint64_t left = size - c.total;
        // Every byte of the entry is decoded: with flag bit 1 one symbol is
        // still to come, the end marker; anything else is more than the
        // entry holds.
        const bool markerNext = left == 0 && pendingLength == 0;
        if (markerNext && !endMarked) return flush();
        // This round ends at the end of the window, after writeInterval bytes,
        // or at the entry's size.
        uint32_t limit = f.windowSize - c.pos < left ? f.windowSize : c.pos + uint32_t(left);
        if (limit - written > writeInterval) limit = written + writeInterval;
        if (markerNext) limit = c.pos + 1;  // a literal here lands in the slack at worst

        bool ended = false;
        bool bad = false;
        {
            const Setup setup = f;
            Cursor cur = c;
            while (cur.pos < limit) {
                if (!cur.rc.topUp()) {
                    bad = true;
                    break;
                }
                uint32_t length;
                Symbol s = cur.symbol(setup, &length);
                if (s == Symbol::Byte) continue;
                if (s == Symbol::EndMarker) {
                    ended = true;
                    break;
                }
                // A distance must reach back into what was decoded and into
                // the dictionary; a match must end within the entry.
                if (cur.rep0 >= cur.total || cur.rep0 >= setup.dictionary || length > size - cur.total) {
                    bad = true;
                    break;
                }
                pendingLength = cur.copy(setup, length);
            }
            c = cur;
        }
        c.rc.sync();
        if (bad || (markerNext && !ended)) return ResultCode::CrcError;

        ResultCode r = flush();
        if (r != ResultCode::Ok) return r;
        // Past the data the range decoder reads zeros: the data ran out.
        if (c.rc.next > c.rc.end + overrunSlack) return ResultCode::CrcError;
        if (ended) return ResultCode::Ok;
    }
}

}  // namespace lzma

}  // namespace ombrex
