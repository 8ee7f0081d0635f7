// Unreduce: ZIP methods 2 to 5, the Reducing method with compression factors 1
// to 4. Bytes come through follower sets (for each byte, the bytes that most
// often follow it), and the byte stream so decoded holds escape sequences,
// introduced by DLE (144), that copy a run of earlier output.
#include "methods/bit_buffer.h"
#include "methods/methods.h"
#include "methods/progress.h"
#include "methods/routine_frame.h"
#include "methods/stream.h"
#include "platform/platform.h"

namespace ombrex {

namespace {

constexpr uint8_t dle = 144;
constexpr uint32_t maxFollowers = 63;

// For each byte value, the bytes that may follow it: followerCount[b] entries
// at list[b] (no list when the count is 0).
struct FollowerSets {
    uint8_t followerCount[256];
    uint8_t* list[256];
    // Bits of an index into a set of n: the smallest B of at least 1 with 2^B >= n.
    uint8_t indexBits[maxFollowers + 1];
};

enum class Expander { Normal, AfterDle, NeedLength, NeedDistance };

void releaseSets(FollowerSets& sets) {
    for (uint8_t*& list : sets.list) {
        platform::freeMemory(list);
        list = nullptr;
    }
}

// Reads the 256 sets, from byte value 255 down to 0: a 6-bit count, then that
// many bytes of 8 bits.
ResultCode readFollowerSets(DecodeContext& ctx, FollowerSets& sets) {
    for (int b = 255; b >= 0; --b) {
        uint16_t count = 0;
        ResultCode rc = readShortBits(ctx, &count, 6);
        if (rc != ResultCode::Ok) return rc;
        sets.followerCount[b] = uint8_t(count);
        if (count == 0) continue;
        sets.list[b] = static_cast<uint8_t*>(platform::allocZeroed(count));
        if (!sets.list[b]) return ResultCode::NoMemory;
        // The pieces of 16 bits hold two bytes each, the earlier one low.
        uint16_t pieces[(maxFollowers * 8 + 15) / 16];
        rc = readBits(ctx, pieces, uint16_t(count * 8));
        if (rc != ResultCode::Ok) return rc;
        for (uint32_t i = 0; i < count; ++i)
            sets.list[b][i] = uint8_t(pieces[i / 2] >> (8 * (i & 1)));
    }
    return ResultCode::Ok;
}

// Decodes the byte stream until uncompressedSize bytes are produced.
ResultCode expand(DecodeContext& ctx, const FollowerSets& sets, uint32_t factor) {
    const uint32_t lengthMask = (1u << (8 - factor)) - 1;
    Expander state = Expander::Normal;
    uint32_t lastByte = 0;
    uint32_t matchByte = 0;
    uint32_t matchLength = 0;
    int32_t budget = int16_t(beginEntryProgress(ctx));
    int64_t remaining = int64_t(ctx.stream.uncompressedSize);
    BitBuffer in(ctx);
    in.load();
    ResultCode rc = ResultCode::Ok;
    while (remaining > 0) {
        // The follower-set stage: one byte, chosen by the set of the last one
        // (at most 9 bits; a refill holds 56).
        if ((rc = in.refill()) != ResultCode::Ok) break;
        if (in.startsPastData()) {
            rc = ResultCode::CrcError;
            break;
        }
        uint32_t c;
        const uint32_t n = sets.followerCount[lastByte];
        uint32_t raw = 1;
        if (n != 0) {
            raw = in.peek(1);
            in.drop(1);
        }
        if (raw) {
            c = in.peek(8);
            in.drop(8);
        } else {
            const uint32_t index = in.peek(sets.indexBits[n]);
            in.drop(sets.indexBits[n]);
            if (index >= n) {
                rc = ResultCode::CrcError;
                break;
            }
            c = sets.list[lastByte][index];
        }
        lastByte = c;

        uint32_t produced = 0;
        switch (state) {
        case Expander::Normal:
            if (c == dle) {
                state = Expander::AfterDle;
                break;
            }
            if ((rc = putByte(ctx, uint8_t(c))) != ResultCode::Ok) break;
            produced = 1;
            break;
        case Expander::AfterDle:
            if (c == 0) {
                if ((rc = putByte(ctx, dle)) != ResultCode::Ok) break;
                produced = 1;
                state = Expander::Normal;
                break;
            }
            matchByte = c;
            matchLength = c & lengthMask;
            state = matchLength == lengthMask ? Expander::NeedLength : Expander::NeedDistance;
            break;
        case Expander::NeedLength:
            matchLength += c;
            state = Expander::NeedDistance;
            break;
        case Expander::NeedDistance: {
            uint32_t distance = ((matchByte >> (8 - factor)) << 8) + c + 1;
            // The whole copy is made, even past uncompressedSize.
            produced = matchLength + 3;
            rc = copyMatch(ctx, distance, produced);
            state = Expander::Normal;
            break;
        }
        }
        if (rc != ResultCode::Ok) break;
        if (produced != 0 && !countOutput(ctx, in, &remaining, &budget, produced)) {
            rc = ResultCode::Aborted;
            break;
        }
    }
    in.store();
    return rc;
}

}  // namespace

ResultCode unreduce(DecodeContext& ctx, int factor) {
    RoutineFrame frame(ctx);
    // Methods 2 to 5 only; the driver never passes another factor.
    if (factor < 1 || factor > 4) return frame.close(ResultCode::Skipped);
    ResultCode rc = frame.open();
    if (rc != ResultCode::Ok) return frame.close(rc);

    FollowerSets sets{};
    for (uint32_t n = 1, bits = 1; n <= maxFollowers; ++n) {
        if (n > (1u << bits)) ++bits;
        sets.indexBits[n] = uint8_t(bits);
    }
    rc = readFollowerSets(ctx, sets);
    if (rc == ResultCode::Ok) {
        rc = expand(ctx, sets, uint32_t(factor));
    } else if (rc == ResultCode::CrcError) {
        // Sets cut short by the end of the data: announced like any entry
        // whose data proves invalid.
        beginEntryProgress(ctx);
    }
    releaseSets(sets);
    return frame.close(rc);
}

}  // namespace ombrex
