// The finisher: worker threads that write, date and close the files that the
// driver hands them, and the bookkeeping that lets the run end as if each had
// been finished in its turn.
#include "engine/output_finisher.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "engine/decode_ahead.h"
#include "engine/output_stamp.h"
#include "platform/platform.h"

namespace ombrex {

static_assert(aheadKeptMost < 0xFFFFFFFFu, "kept output is written in one call");

struct OutputJob {
    OutputJob* next;           // the next handed over
    size_t order;              // its place among the files handed over
    const EntryRecord* entry;  // read for the file's time
    FileHandle file;
    KeptOutput kept;           // the bytes to write, unless they went to the file
    size_t memory;             // taken from the budget for them
    ResultCode result;         // once finished
    bool finished;
    char path[1];              // the file's name, to remove it; as long as it is
};

namespace {

constexpr size_t noFailure = ~size_t(0);
// A sleeping worker is woken for this many files handed over, or for a file
// of this many bytes: a wake-up costs more than a small file's work.
constexpr uint32_t wakeFiles = 16;
constexpr size_t wakeBytes = 1 << 20;

// One run's finisher, taken from the heap at the run's first file. The driver
// alone touches `threads`; every other field is read and written under
// `lock`. Handed jobs form a list in their order: those finished without
// failure leave it from its head; after a failure everything from the failed
// job on stays, to be removed at the end. A job is its worker's alone between
// being taken and being marked finished.
//
// The files' data is written in their order, one write after the other, so
// that no file takes room on the disk that an earlier one needed: a full disk
// fails where it fails in turn. Dating and closing, the slow part where a
// scanner looks at each file, overlap.
struct Finisher {
    platform::Lock lock;
    platform::Wakeup work;      // a job to start, or the end
    platform::Wakeup finished;  // a job finished
    platform::Wakeup turn;      // a file's data written
    platform::ThreadHandle threads[maxFinishers];
    uint32_t threadCount;
    bool ending;
    bool driverAsleep;
    OutputJob* head;
    OutputJob* tail;
    OutputJob* start;  // the first not yet taken by a worker
    uint32_t waiting;  // handed over, not yet taken
    uint32_t idle;     // workers asleep
    uint32_t busy;     // jobs a worker is on
    uint32_t inHand;   // jobs taken and not yet finished and gone
    size_t bytes;      // of the budget, held by jobs in hand
    size_t handed;
    // Files handed whose data is written (or has none to write), and the
    // threads asleep until that moves; both read without the lock.
    std::atomic<size_t> written;
    std::atomic<uint32_t> awaitingTurn;
    size_t failedAt;   // the order of the first failed job, or noFailure
    ResultCode failure;
};

Finisher* run = nullptr;  // null: every file of this run is finished in turn
bool tried = false;       // this run has looked for workers
bool configured = false;
uint32_t chosenThreads = 0;

// Frees the jobs at the head that finished cleanly before any failure.
void retire(Finisher& f) {
    while (f.head && f.head->finished && f.head->result == ResultCode::Ok && f.head->order < f.failedAt) {
        OutputJob* j = f.head;
        f.head = j->next;
        if (!f.head) f.tail = nullptr;
        --f.inHand;
        platform::freeMemory(j);
    }
}

// Waits, under the lock, until the data of the first `count` files handed
// over is written. A write is short: in the tools the wait spins a while,
// without the lock, before it sleeps.
void awaitWritten(Finisher& f, size_t count) {
#if !defined(OMBREX_SIZE_BUILD)
    if (f.written.load() >= count) return;
    platform::release(&f.lock);
    for (uint32_t spins = 0; spins < 4096 && f.written.load() < count; ++spins) platform::pause();
    platform::acquire(&f.lock);
#endif
    while (f.written.load() < count) {
        ++f.awaitingTurn;
        if (f.written.load() < count) platform::sleepUnder(&f.turn, &f.lock);
        --f.awaitingTurn;
    }
}

// Writes, in its turn, dates and closes one file. A job after a failure is
// only closed: its file goes at the end.
ResultCode finish(Finisher& f, OutputJob* j, bool cancelled) {
    ResultCode rc = ResultCode::Ok;
    if (!cancelled && j->kept.bytes && !j->kept.overflow)
        rc = fileWrite(j->file, j->kept.bytes, uint32_t(j->kept.size), nullptr);
    ++f.written;
    if (f.awaitingTurn.load()) {
        platform::acquire(&f.lock);
        platform::wakeAll(&f.turn);
        platform::release(&f.lock);
    }
    ResultCode closed = closeOutput(j->file, *j->entry, !cancelled && rc == ResultCode::Ok);
    return rc != ResultCode::Ok ? rc : closed;
}

void work(void* context) {
    Finisher& f = *static_cast<Finisher*>(context);
    platform::acquire(&f.lock);
    for (;;) {
        while (!f.start && !f.ending) {
            ++f.idle;
            platform::sleepUnder(&f.work, &f.lock);
            --f.idle;
        }
        OutputJob* j = f.start;
        if (!j) break;
        f.start = j->next;
        --f.waiting;
        ++f.busy;
        awaitWritten(f, j->order);
        const bool cancelled = j->order > f.failedAt;
        platform::release(&f.lock);

        const ResultCode rc = finish(f, j, cancelled);
        std::free(j->kept.bytes);
        j->kept.bytes = nullptr;
        aheadMemoryGive(j->memory);

        platform::acquire(&f.lock);
        --f.busy;
        f.bytes -= j->memory;
        j->finished = true;
        j->result = rc;
        if (rc != ResultCode::Ok && j->order < f.failedAt) {
            f.failedAt = j->order;
            f.failure = rc;
        }
        retire(f);
        if (f.driverAsleep) platform::wakeAll(&f.finished);
    }
    platform::release(&f.lock);
}

// The run's finisher with its workers, started at the run's first file; null
// when no worker runs.
Finisher* started() {
    if (tried) return run;
    tried = true;
    uint32_t n = chosenThreads;
    if (!configured) {
        n = platform::processorCount() - 1;
        n = n < 1 ? 1 : n > maxFinishers ? maxFinishers : n;
    }
    Finisher* f = n ? static_cast<Finisher*>(platform::allocZeroed(sizeof(Finisher))) : nullptr;
    if (!f) return nullptr;
    f->failedAt = noFailure;
    while (f->threadCount < n) {
        platform::ThreadHandle t = platform::startThread(work, f);
        if (!t) break;
        f->threads[f->threadCount++] = t;
    }
    if (f->threadCount) run = f;
    else platform::freeMemory(f);
    return run;
}

// The driver waits, under the lock, for a job to finish; every worker is
// woken for the files that wait.
void sleepForAJob(Finisher& f) {
    platform::wakeAll(&f.work);
    f.driverAsleep = true;
    platform::sleepUnder(&f.finished, &f.lock);
    f.driverAsleep = false;
}

// Waits, under the lock, until no handed job is left to finish.
void waitForAll(Finisher& f) {
    while (f.start || f.busy) sleepForAJob(f);
}

}  // namespace

void setOutputFinishers(uint32_t threads) {
    configured = true;
    chosenThreads = threads < maxFinishers ? threads : maxFinishers;
}

ResultCode closeOutput(FileHandle file, const EntryRecord& entry, bool stamp) {
    // The entry's times, attributes and mode, through the open handle.
    if (stamp) (void)stampOutput(file, entry);
    return fileClose(file);
}

OutputJob* finisherTake(const EntryRecord& entry, FileHandle file, const char* path) {
    Finisher* run = started();
    if (!run) return nullptr;
    Finisher& f = *run;
    const size_t length = std::strlen(path);
    auto* j = static_cast<OutputJob*>(platform::allocZeroed(sizeof(OutputJob) + length));
    if (!j) {
        // In turn, once the files in hand are finished (a failure among them
        // then ends the run before this file is kept).
        ignore(finisherWait());
        return nullptr;
    }
    std::memcpy(j->path, path, length + 1);
    j->entry = &entry;
    j->file = file;
    size_t room = entry.uncompressedSize <= aheadKeptMost ? size_t(entry.uncompressedSize) : 0;
    platform::acquire(&f.lock);
    while (f.inHand >= finisherHandsMost && f.failure == ResultCode::Ok) sleepForAJob(f);
    ++f.inHand;
    // Room for the output: files in hand give theirs back as they finish;
    // where even all of theirs would leave too little beside what decoding
    // ahead holds, the file is written as it is decoded.
    while (room && !aheadMemoryTake(room)) {
        if (f.failure != ResultCode::Ok || f.bytes + aheadMemoryLeft() < room) room = 0;
        else sleepForAJob(f);
    }
    // Without the memory itself, the file is written as it is decoded too.
    if (room) j->kept.bytes = static_cast<uint8_t*>(std::malloc(room));
    if (!j->kept.bytes) {
        aheadMemoryGive(room);
        room = 0;
    }
    // A file written as it is decoded writes after every file handed before it.
    if (!room && f.written < f.handed) {
        platform::wakeAll(&f.work);
        awaitWritten(f, f.handed);
    }
    f.bytes += room;
    // A large entry keeps the driver a while: the files that wait go now.
    if (f.waiting && f.idle && entry.uncompressedSize >= wakeBytes) platform::wakeOne(&f.work);
    platform::release(&f.lock);
    j->memory = room;
    j->kept.room = room;
    return j;
}

KeptOutput* finisherOutput(OutputJob* job) { return &job->kept; }

void finisherHand(OutputJob* job) {
    Finisher& f = *run;
    platform::acquire(&f.lock);
    job->order = f.handed++;
    if (f.tail) f.tail->next = job;
    else f.head = job;
    f.tail = job;
    if (!f.start) f.start = job;
    if ((++f.waiting >= wakeFiles || job->memory >= wakeBytes) && f.idle) platform::wakeOne(&f.work);
    platform::release(&f.lock);
}

void finisherDrop(OutputJob* job) {
    Finisher& f = *run;
    std::free(job->kept.bytes);
    aheadMemoryGive(job->memory);
    platform::acquire(&f.lock);
    --f.inHand;
    f.bytes -= job->memory;
    platform::release(&f.lock);
    platform::freeMemory(job);
}

ResultCode finisherFailure() {
    if (!run) return ResultCode::Ok;
    platform::acquire(&run->lock);
    const ResultCode rc = run->failure;
    platform::release(&run->lock);
    return rc;
}

ResultCode finisherWait() {
    if (!run) return ResultCode::Ok;
    platform::acquire(&run->lock);
    waitForAll(*run);
    const ResultCode rc = run->failure;
    platform::release(&run->lock);
    return rc;
}

ResultCode finisherEnd() {
    tried = false;
    if (!run) return ResultCode::Ok;
    Finisher& f = *run;
    platform::acquire(&f.lock);
    f.ending = true;
    platform::wakeAll(&f.work);
    waitForAll(f);
    platform::release(&f.lock);
    for (uint32_t i = 0; i < f.threadCount; ++i) platform::waitThread(f.threads[i]);
    // What is left is the failed job and those after it.
    for (OutputJob* j = f.head; j;) {
        OutputJob* next = j->next;
        if (j->order >= f.failedAt) ignore(fileDelete(j->path));
        platform::freeMemory(j);
        j = next;
    }
    const ResultCode rc = f.failure;
    platform::freeMemory(run);
    run = nullptr;
    return rc;
}

}  // namespace ombrex
