// Whole-byte input and block output for the routines whose data is not read
// through the bit reader's 16-bit words: BZip2 (bits most significant first)
// and the range coders of LZMA and PPMd.
//
// Input is exactly the entry's data (methodDataSize: for an encrypted entry,
// without the 12-byte header already read), fetched through the stream layer
// into a block of our own. Past its last byte the input delivers zeros and counts
// them as overrun, so that a routine's inner loop needs no end test and a
// routine that ran out of data says so by a count.
//
// Output goes to the output window in blocks, counted against the entry's size
// (a routine that would write more than the entry holds is stopped with
// CrcError) and against the progress step.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/result_code.h"
#include "methods/inline_step.h"

namespace ombrex {

struct DecodeContext;

struct ByteInput {
    DecodeContext* ctx = nullptr;   // whose stream the bytes come through
    const uint8_t* next = nullptr;  // next byte of the block
    const uint8_t* end = nullptr;   // end of the valid bytes of the block
    uint8_t* block = nullptr;       // our own input block
    uint64_t left = 0;              // data bytes not yet fetched into the block
    uint64_t overrun = 0;           // zeros delivered past the end of the data
    ResultCode failure = ResultCode::Ok;  // the first read failure, if any

    // The next byte of the data, or 0 past its end.
    OMBREX_STEP uint8_t take() { return next != end ? *next++ : refill(); }

    // For a reader that takes bytes without testing for the end, at most
    // topUpReach of them between two calls: makes topUpReach bytes readable
    // from next, fetching more after the unread ones; past the end of the
    // data zeros stand in. False when the reader has gone more than `slack`
    // bytes past the end of the data.
    static constexpr uint32_t topUpReach = 64;
    bool topUp(uint32_t slack);
    // Refills the block and returns its first byte (or a zero past the end).
    uint8_t refill();
    // The bytes not yet taken, fetched or not.
    uint64_t unread() const { return left + uint64_t(end - next); }
};

struct ByteOutput {
    DecodeContext* ctx = nullptr;
    uint64_t remaining = 0;  // bytes the entry still holds
    int32_t budget = 0;      // bytes left before the next percent event

    // Hands count bytes to the output window. CrcError when they pass the
    // entry's size (nothing of them is written then), Aborted on a cancel, or
    // the write's failure.
    ResultCode write(const uint8_t* bytes, size_t count);
};

// One entry's life for a byte routine:
//     ByteRoutine r(c);
//     ResultCode rc = r.open();                 // input only: read the header
//     ... read and check the properties through r.in ...
//     if (refused) return r.refuse();           // Skipped, no events sent
//     rc = r.start();                           // progress and output begin
//     ... decode into r.out ...
//     return r.finish(rc);
struct ByteRoutine {
    ByteInput in;
    ByteOutput out;

    explicit ByteRoutine(DecodeContext& c) : ctx(c) {
        in.ctx = &c;
        out.ctx = &c;
    }
    DecodeContext& ctx;
    ByteRoutine(const ByteRoutine&) = delete;
    ByteRoutine& operator=(const ByteRoutine&) = delete;
    ~ByteRoutine();

    // The first fill of the input and the input block. NoMemory or the
    // read's failure; then nothing more is to be done but returning the code.
    ResultCode open();
    // The entry is not decoded: the input block is released. Skipped.
    ResultCode refuse();
    // The entry's EntryBegin event and an empty output window. Aborted when
    // the event asks to stop. finish calls it when the routine has not.
    ResultCode start();
    // The last flush, the block released and the final report (whose cancel
    // gives Aborted). The first failure wins.
    ResultCode finish(ResultCode rc);

private:
    bool opened_ = false;
    bool started_ = false;
    void release();
};

}  // namespace ombrex
