// Whole-byte input and block output over the stream layer.
#include "methods/byte_stream.h"

#include <cstring>

#include "methods/progress.h"
#include "methods/routine_frame.h"
#include "methods/stream.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

// The input block: large enough that fetching costs little per byte, and a
// count that one aligned read can move.
constexpr uint32_t inputBlockSize = 32768;
// Zeros after the block's valid bytes, for readers that take bytes unchecked.
constexpr uint32_t guardSize = 2 * ByteInput::topUpReach;

}  // namespace

uint8_t ByteInput::refill() {
    if (left == 0 || failure != ResultCode::Ok) {
        ++overrun;
        return 0;
    }
    uint32_t n = left < inputBlockSize ? uint32_t(left) : inputBlockSize;
    ResultCode rc = readAlignedBytes(*ctx, block, uint16_t(n));
    if (rc != ResultCode::Ok) {
        failure = rc;
        left = 0;
        next = end = block;
        ++overrun;
        return 0;
    }
    left -= n;
    next = block + 1;
    end = block + n;
    return block[0];
}

bool ByteInput::topUp(uint32_t slack) {
    if (next > end) return uint64_t(next - end) <= slack;
    const uint32_t rest = uint32_t(end - next);
    if (rest >= topUpReach) return true;
    if (left != 0 && failure == ResultCode::Ok) {
        std::memmove(block, next, rest);
        uint32_t room = inputBlockSize - rest;
        uint32_t n = left < room ? uint32_t(left) : room;
        ResultCode rc = readAlignedBytes(*ctx, block + rest, uint16_t(n));
        if (rc != ResultCode::Ok) {
            failure = rc;
            n = 0;
            left = 0;
        } else {
            left -= n;
        }
        next = block;
        end = block + rest + n;
    }
    // The data ends in this block: the bytes after it read as zeros.
    if (left == 0) std::memset(const_cast<uint8_t*>(end), 0, guardSize);
    return true;
}

ResultCode ByteOutput::write(const uint8_t* bytes, size_t count) {
    if (count > remaining) return ResultCode::CrcError;
    while (count != 0) {
        // putBytes takes at most 65535 bytes at a time.
        uint16_t n = count < 32768 ? uint16_t(count) : uint16_t(32768);
        ResultCode rc = putBytes(*ctx, bytes, n);
        if (rc != ResultCode::Ok) return rc;
        bytes += n;
        count -= n;
        remaining -= n;
        budget -= n;
        if (budget <= 0) {
            uint16_t step = reportProgress(*ctx, int64_t(remaining));
            if (step == progressCancel) return ResultCode::Aborted;
            budget = step;
        }
    }
    return ResultCode::Ok;
}

ByteRoutine::~ByteRoutine() { release(); }

void ByteRoutine::release() {
    platform::freeMemory(in.block);
    in.block = nullptr;
    in.next = in.end = nullptr;
}

ResultCode ByteRoutine::open() {
    in.block = static_cast<uint8_t*>(platform::allocZeroed(inputBlockSize + guardSize));
    if (!in.block) return ResultCode::NoMemory;
    in.next = in.end = in.block;
    const uint64_t data = methodDataSize(ctx);
    in.left = data;
    in.overrun = 0;
    in.failure = ResultCode::Ok;
    ResultCode rc = initInput(ctx, data);
    if (rc != ResultCode::Ok) {
        release();
        return rc;
    }
    opened_ = true;
    return ResultCode::Ok;
}

ResultCode ByteRoutine::refuse() {
    opened_ = false;
    release();
    return ResultCode::Skipped;
}

ResultCode ByteRoutine::start() {
    started_ = true;
    out.remaining = ctx.stream.uncompressedSize;
    initOutput(ctx);
    uint16_t step = beginEntryProgress(ctx);
    out.budget = step;
    return step == progressCancel ? ResultCode::Aborted : ResultCode::Ok;
}

ResultCode ByteRoutine::finish(ResultCode rc) {
    // A routine that ended before its start still gets its EntryBegin event.
    if (!started_) rc = keepFirst(rc, start());
    // A failed read came first: the routine saw only zeros after it.
    if (in.failure != ResultCode::Ok) rc = in.failure;
    if (opened_) {
        rc = keepFirst(rc, flushOutput(ctx));
        opened_ = false;
    }
    release();
    return finishEntry(ctx, rc);
}

}  // namespace ombrex
