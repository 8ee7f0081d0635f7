// Decoding ahead: jobs on a pool of workers (in the stub, on threads of their
// own), each decoding one entry into its kept output and the events it would
// have sent, and their replay in the driver's turn.
#include "engine/decode_ahead.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/zip_numbers.h"
#include "engine/routine_events.h"
#include "methods/decode_context.h"
#include "methods/method_refusal.h"
#include "methods/method_table.h"
#include "methods/progress.h"
#include "methods/winzip_aes.h"

namespace ombrex {

namespace {

// The tools decode their jobs on a pool of workers and send small entries
// ahead too; the stub, for its size, starts a thread of its own for each job
// and sends none of the small ones.
#if defined(OMBREX_SIZE_BUILD)
constexpr bool pooled = false;
#else
constexpr bool pooled = true;
#endif

// The size from which an entry of the method goes ahead in a run that tests
// or extracts (the method table's unless a test chose one); 0 for a method
// that does not.
uint64_t aheadFrom(const MethodInfo* m, uint64_t chosen, bool testOnly) {
    if (!m || !m->routine || m->aheadFrom() == 0 || m->aheadJobs() == 0) return 0;
    if (testOnly && !m->aheadWhenTesting()) return 0;
    return chosen ? chosen : m->aheadFrom();
}

// One event as the routine sent it (a percentage, or keptBegin), and how
// much of its output had been flushed by then.
struct KeptEvent {
    int32_t percent;
    uint64_t at;
};
constexpr int32_t keptBegin = -1;

struct Job {
    const EntryRecord* entry = nullptr;
    uint32_t index = 0;  // the entry's place in the list
    uint16_t method = 0;
    uint16_t flags = 0;
    uint64_t dataOffset = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint64_t memory = 0;  // what it may take, counted against aheadMemory
    uint8_t mostJobs = 0;  // jobs of its method in flight at most; 0 for a small one
    bool small = false;    // a small entry: its worker checks its local header too
    FileHandle archive = noFile;  // the catalogue's, read by position
    std::atomic<bool> stop{false};  // the driver has dropped the job
    DecodeContext* ctx = nullptr;   // unpooled: the job's own context and thread
    platform::ThreadHandle thread = 0;

    // The pool's, under its lock: the next job of the queue, and whether a
    // worker has taken the job and finished it.
    Job* queued = nullptr;
    bool taken = false;
    bool done = false;

    // What the worker found (a small job's local header) and the routine left;
    // read once the job is done.
    ResultCode localResult = ResultCode::Ok;
    EntryProblem problem = EntryProblem::None;
    ExactTimes times{};  // the entry's, with those of its local header added
    ResultCode result = ResultCode::Ok;
    uint32_t crc = 0;
    MethodRefusal refusal{};
    bool broken = false;  // an event could not be kept, or a small job's local header disagreed
    KeptOutput kept{};
    KeptEvent* events = nullptr;
    uint32_t eventCount = 0;
    uint32_t eventRoom = 0;
};

// The threads that decode jobs, each with its own context, taking them from
// one queue in list order. A sleeping worker is woken once enough small jobs
// wait (a wake-up costs more than a small entry's work), or for any other.
struct Pool;
struct Worker {
    Pool* pool;
    DecodeContext* ctx;
    uint8_t* scratch;  // for the check of each local header
    platform::ThreadHandle thread;
};
struct Pool {
    platform::Lock lock;
    platform::Wakeup work;  // a job to take, or the end
    platform::Wakeup done;  // a job done
    const Archive* archive;
    Job* head;  // the queue of jobs that no worker has taken
    Job* tail;
    uint32_t waiting;       // jobs in the queue
    uint64_t waitingBytes;  // their output
    uint32_t idle;          // workers asleep
    bool ending;
    bool driverAsleep;
    uint64_t memory;  // the workers' contexts, from the budget once a small job came
    uint32_t count;
    Worker workers[maxAheadThreads];
};
constexpr uint32_t wakeJobs = 32;
constexpr uint64_t wakeBytes = 1 << 20;
// The most a context's tables take (tableStorage), for a worker's context.
constexpr uint64_t contextTables = uint64_t(maxTableEntries) * sizeof(uint32_t);

struct Ahead {
    const Archive* archive = nullptr;  // the run's archive
    uint32_t threads = 0;        // workers, and large jobs in flight at most, in this run
    uint64_t leastBytes = 0;
    bool testOnly = false;
    bool allEntries = false;
    Job* jobs[windowMost] = {};  // in list order
    uint32_t jobCount = 0;
    Pool* pool = nullptr;  // started at the first job; null while none was
    bool poolFailed = false;
    EntryRecord* scan = nullptr;  // the next entry to look at
    uint32_t scanIndex = 0;       // its place in the list
    uint8_t* scratch = nullptr;   // for the check of each local header
    const Job* replaying = nullptr;  // taken off the list, its memory not yet given back
};


bool configured = false;
uint32_t chosenThreads = 0;
uint64_t chosenLeast = 0;
uint64_t chosenBudget = aheadMemory;
Ahead ahead;
uint32_t replayed = 0;
// What the jobs in flight and the output in the finisher's hands hold of
// chosenBudget; taken and given back on any thread. No more than the
// process's memory, so no wider than its sizes.
std::atomic<size_t> held{0};

// Jobs in flight whose method allows at most `most` at once.
uint32_t jobsAllowing(uint8_t most) {
    uint32_t n = ahead.replaying && ahead.replaying->mostJobs == most ? 1 : 0;
    for (uint32_t i = 0; i < ahead.jobCount; ++i) n += ahead.jobs[i]->mostJobs == most;
    return n;
}

// Jobs in flight that are not small: no more than the threads.
uint32_t largeJobs() {
    uint32_t n = ahead.replaying && !ahead.replaying->small ? 1 : 0;
    for (uint32_t i = 0; i < ahead.jobCount; ++i) n += !ahead.jobs[i]->small;
    return n;
}

// The observer of a job's routine: it keeps every event with the output
// flushed before it, and stops the routine once the driver has dropped the
// job.
class EventKeeper final : public ExtractObserver {
public:
    explicit EventKeeper(Job& job) : j(job) {}
    Reply entryBegin(const EntryRecord&) override { return keep(keptBegin); }
    Reply progress(const EntryRecord&, int percent) override { return keep(percent); }

private:
    Reply keep(int32_t percent) {
        if (j.eventCount == j.eventRoom) {
            uint32_t room = j.eventRoom ? j.eventRoom * 2 : 64;
            void* grown = std::realloc(j.events, size_t(room) * sizeof(KeptEvent));
            if (!grown) {
                j.broken = true;
                return Reply::Stop;  // the routine stops; the entry is decoded in turn
            }
            j.events = static_cast<KeptEvent*>(grown);
            j.eventRoom = room;
        }
        j.events[j.eventCount++] = KeptEvent{percent, j.kept.size};
        return j.stop.load(std::memory_order_relaxed) ? Reply::Stop : Reply::GoOn;
    }

    Job& j;
};

// One job over a context of its worker: a small one checks its local header
// first, as the driver would.
void runJob(Job& j, DecodeContext& c, const Archive* archive, uint8_t* scratch) {
    if (pooled && j.small) {
        j.localResult = catalogueLocalHeader(*archive, j.entry, scratch, &j.dataOffset, &j.problem, &j.times);
        if (j.localResult != ResultCode::Ok || j.problem != EntryProblem::None) {
            j.broken = true;
            return;
        }
    }
    EventKeeper keeper(j);
    RoutineEvents events(&keeper);
    events.entry = j.entry;
    prepareDecode(c, j.archive, j.dataOffset, j.flags, j.compressedSize, j.uncompressedSize);
    c.sink.kept = &j.kept;
    c.progress = ProgressBudget{1000, &events, false};
    j.result = runMethod(c, j.method);
    j.crc = c.stream.crc;
    j.refusal = c.refusal;
}

// The thread of one job, unpooled.
void jobThread(void* context) {
    Job& j = *static_cast<Job*>(context);
    runJob(j, *j.ctx, nullptr, nullptr);
}

// Takes a job that no worker has taken off the pool's queue, under its lock.
void takeOff(Pool& p, Job* j) {
    Job** at = &p.head;
    Job* before = nullptr;
    while (*at != j) {
        before = *at;
        at = &(*at)->queued;
    }
    *at = j->queued;
    if (p.tail == j) p.tail = before;
    --p.waiting;
    p.waitingBytes -= j->uncompressedSize;
}

void workerMain(void* context) {
    Worker& w = *static_cast<Worker*>(context);
    Pool& p = *w.pool;
    platform::acquire(&p.lock);
    for (;;) {
        while (!p.head && !p.ending) {
            ++p.idle;
            platform::sleepUnder(&p.work, &p.lock);
            --p.idle;
        }
        Job* j = p.head;
        if (!j) break;
        takeOff(p, j);
        j->taken = true;
        platform::release(&p.lock);
        runJob(*j, *w.ctx, p.archive, w.scratch);
        platform::acquire(&p.lock);
        j->done = true;
        if (p.driverAsleep) platform::wakeAll(&p.done);
    }
    platform::release(&p.lock);
}

// Starts the workers, each with its context (counted in the budget by the
// jobs: see consider); false when none could start (every entry is then
// decoded in turn).
bool startPool() {
    void* block = platform::allocZeroed(sizeof(Pool));
    if (!block) return false;
    Pool* p = static_cast<Pool*>(block);
    p->archive = ahead.archive;
    for (uint32_t i = 0; i < ahead.threads; ++i) {
        Worker& w = p->workers[p->count];
        w.pool = p;
        w.ctx = newDecodeContext();
        w.scratch = static_cast<uint8_t*>(std::malloc(localCheckScratchSize));
        if (w.ctx && w.scratch) w.thread = platform::startThread(workerMain, &w);
        if (!w.thread) {
            freeDecodeContext(w.ctx);
            std::free(w.scratch);
            w = Worker{};
            break;
        }
        ++p->count;
    }
    if (p->count == 0) {
        platform::freeMemory(p);
        return false;
    }
    ahead.pool = p;
    return true;
}

void endPool() {
    Pool* p = ahead.pool;
    if (!p) return;
    platform::acquire(&p->lock);
    p->ending = true;
    platform::wakeAll(&p->work);
    platform::release(&p->lock);
    for (uint32_t i = 0; i < p->count; ++i) {
        platform::waitThread(p->workers[i].thread);
        freeDecodeContext(p->workers[i].ctx);
        std::free(p->workers[i].scratch);
    }
    aheadMemoryGive(p->memory);
    platform::freeMemory(p);
    ahead.pool = nullptr;
}

// Puts a job in the pool's queue.
void enqueue(Job* j) {
    Pool& p = *ahead.pool;
    platform::acquire(&p.lock);
    if (p.tail) p.tail->queued = j;
    else p.head = j;
    p.tail = j;
    ++p.waiting;
    p.waitingBytes += j->uncompressedSize;
    if (!j->small && p.idle) platform::wakeOne(&p.work);
    platform::release(&p.lock);
}

// Wakes workers for the jobs waiting in the queue: all of them when `now`
// (no more jobs come soon), else once enough have gathered.
void wakeFor(bool now) {
    Pool* p = ahead.pool;
    if (!p) return;
    platform::acquire(&p->lock);
    if (p->idle && p->waiting && (now || p->waiting >= wakeJobs || p->waitingBytes >= wakeBytes)) {
        if (now || p->waiting >= 2 * wakeJobs) platform::wakeAll(&p->work);
        else platform::wakeOne(&p->work);
    }
    platform::release(&p->lock);
}

// Waits until a worker has done the job: true once it is done, false when
// no worker had taken it (it leaves the queue, never to run).
bool settle(Job* j) {
    if constexpr (!pooled) {
        if (j->thread) platform::waitThread(j->thread);
        j->thread = 0;
        return true;
    }
    Pool& p = *ahead.pool;
    platform::acquire(&p.lock);
    const bool ran = j->taken;
    if (!ran) takeOff(p, j);
    while (ran && !j->done) {
        p.driverAsleep = true;
        platform::sleepUnder(&p.done, &p.lock);
        p.driverAsleep = false;
    }
    platform::release(&p.lock);
    return ran;
}

void freeJob(Job* j) {
    aheadMemoryGive(j->memory);
    if (ahead.replaying == j) ahead.replaying = nullptr;
    freeDecodeContext(j->ctx);
    std::free(j->events);
    std::free(j->kept.bytes);
    j->~Job();
    platform::freeMemory(j);
}

// Stops a job the driver will not need, waits for it and frees it.
void dropJob(Job* j) {
    j->stop.store(true, std::memory_order_relaxed);
    settle(j);
    freeJob(j);
}

Job* popFront() {
    Job* j = ahead.jobs[0];
    std::memmove(ahead.jobs, ahead.jobs + 1, (ahead.jobCount - 1) * sizeof(Job*));
    ahead.jobs[--ahead.jobCount] = nullptr;
    return j;
}

// What a job holds of its own: itself, its events and, when extracting, the
// entry's output.
uint64_t keptMemory(uint64_t size) {
    // An event for each step of output (32767 bytes beyond 3,276,700 bytes,
    // else at most about 3300 of them) and the few of the entry's start and
    // end; the list doubles as it grows, so that old and new may be held at once.
    const uint64_t events = size / 32767 + 3400;
    return sizeof(Job) + events * sizeof(KeptEvent) * 3 + (ahead.testOnly ? 0 : size);
}

// The memory a large job takes at most beyond its thread's: its routine's, as
// the routine reads it from the first bytes of the entry's data, a decoding
// context, and what it holds of its own.
uint64_t jobMemory(uint16_t method, const uint8_t* head, uint32_t got, uint64_t size) {
    const MethodInfo* m = findMethod(method);
    uint64_t routine = sizeof(DecodeContext);
    if (m && m->memory) routine += m->memory(head, got, size);
    return routine + keptMemory(size);
}

// What became of an entry the scan looked at.
enum class Look { Passed, Started, Waits };

// Starts a job for `e` when it may go ahead and the memory of the jobs in
// flight leaves room for it; Waits while it does not. A small entry of a fast
// method, when extracting, goes ahead as a small job: its worker checks its
// local header (the driver then takes what it found, see aheadLocalHeader),
// and it waits in the queue with others until enough of them gather.
Look consider(const EntryRecord* e, uint32_t index) {
    if (!ahead.allEntries && e->selected == 0) return Look::Passed;
    if (e->problem != EntryProblem::None || e->isFolder() || (e->externalAttributes & dosAttribute::volumeLabel))
        return Look::Passed;
    const uint16_t method = e->method;
    const MethodInfo* m = findMethod(method);
    const uint64_t least = aheadFrom(m, ahead.leastBytes, ahead.testOnly);
    if ((e->flags & zipFlag::encrypted) || least == 0) return Look::Passed;
    const uint64_t size = e->uncompressedSize;
    const bool small = pooled && size < least && !ahead.testOnly && m->aheadWhenSmall() && !e->isSymlink();
    if ((size < least && !small) || (!ahead.testOnly && size > aheadKeptMost)) return Look::Passed;
    if (pooled && !small && largeJobs() >= ahead.threads) return Look::Waits;

    uint64_t dataOffset = 0;
    uint64_t memory = 0;
    if (small) {
        // Its routine's memory is the worker's context and its tables.
        memory = keptMemory(size);
    } else {
        EntryProblem problem = EntryProblem::None;
        if (catalogueLocalHeader(*ahead.archive, e, ahead.scratch, &dataOffset, &problem) != ResultCode::Ok ||
            problem != EntryProblem::None)
            return Look::Passed;
        uint8_t head[64] = {};  // XZ: the stream header and, mostly, the first block header
        uint32_t got = 0;
        if (fileReadAt(ahead.archive->file, dataOffset, head, sizeof head, &got) != ResultCode::Ok)
            return Look::Passed;
        memory = jobMemory(method, head, got < e->compressedSize ? got : uint32_t(e->compressedSize), size);
    }
    if (memory > chosenBudget) return Look::Passed;
    if (!small && jobsAllowing(m->aheadJobs()) >= m->aheadJobs()) return Look::Waits;
    if (pooled && !ahead.pool && (ahead.poolFailed || !startPool())) {
        ahead.poolFailed = true;
        return Look::Passed;
    }
    // A large job counts the context it is decoded in; the small ones count
    // the workers' contexts once, from the first of them.
    if (small && ahead.pool->memory == 0) {
        const uint64_t contexts = ahead.pool->count * (sizeof(DecodeContext) + contextTables + localCheckScratchSize);
        if (contexts + memory > chosenBudget) return Look::Passed;
        if (!aheadMemoryTake(contexts)) return Look::Waits;
        ahead.pool->memory = contexts;
    }
    if (!aheadMemoryTake(memory)) return Look::Waits;

    void* block = platform::allocZeroed(sizeof(Job));
    if (!block) {
        aheadMemoryGive(memory);
        return Look::Passed;
    }
    Job* j = new (block) Job;
    j->memory = memory;
    j->mostJobs = small ? 0 : m->aheadJobs();
    j->small = small;
    j->entry = e;
    j->index = index;
    j->method = method;
    j->flags = e->flags;
    j->dataOffset = dataOffset;
    j->compressedSize = e->compressedSize;
    j->uncompressedSize = size;
    j->archive = ahead.archive->file;
    if (small) j->times = e->times;
    if (!ahead.testOnly) {
        j->kept.bytes = static_cast<uint8_t*>(std::malloc(size ? size_t(size) : 1));
        j->kept.room = size;
        if (!j->kept.bytes) {
            freeJob(j);
            return Look::Passed;
        }
    }
    if constexpr (pooled) {
        enqueue(j);
    } else {
        j->ctx = newDecodeContext();
        if (j->ctx) j->thread = platform::startThread(jobThread, j);
        if (!j->thread) {
            freeJob(j);
            return Look::Passed;
        }
    }
    ahead.jobs[ahead.jobCount++] = j;
    return Look::Started;
}

// Starts jobs for the entries after the scan's place while the window has
// room, then wakes workers for what waits: at once when no more jobs come
// for now (a full window gathers jobs as the driver frees its places).
void topUp() {
    bool stopped = false;
    // Unpooled, a job for each thread.
    while (ahead.jobCount < (pooled ? windowMost : ahead.threads) && ahead.scan) {
        if (consider(ahead.scan, ahead.scanIndex) == Look::Waits) {
            stopped = true;
            break;
        }
        ahead.scan = ahead.scan->next;
        ++ahead.scanIndex;
    }
    if constexpr (pooled) wakeFor(stopped || !ahead.scan);
}

}  // namespace

void setDecodeAhead(uint32_t threads, uint64_t leastBytes, uint64_t memory) {
    configured = true;
    chosenThreads = threads < maxAheadThreads ? threads : maxAheadThreads;
    chosenLeast = leastBytes;
    chosenBudget = memory < SIZE_MAX ? memory : SIZE_MAX;
}

void aheadBegin(const Archive& archive, bool testOnly, bool allEntries) {
    ahead = Ahead{};
    ahead.archive = &archive;
    replayed = 0;
    if (!configured) {
        uint32_t n = platform::processorCount() - 1;
        chosenThreads = n < maxAheadThreads ? n : maxAheadThreads;
    }
    ahead.threads = chosenThreads;
    ahead.leastBytes = chosenLeast;
    ahead.testOnly = testOnly;
    ahead.allEntries = allEntries;
    if (ahead.threads == 0) return;
    ahead.scratch = static_cast<uint8_t*>(std::malloc(localCheckScratchSize));
    if (!ahead.scratch) {
        ahead.threads = 0;
        return;
    }
}

#if !defined(OMBREX_SIZE_BUILD)
bool aheadLocalHeader(const EntryRecord* entry, uint64_t* dataOffset, EntryProblem* problem, ExactTimes* times) {
    if (ahead.jobCount == 0 || ahead.jobs[0]->entry != entry || !ahead.jobs[0]->small) return false;
    Job* j = ahead.jobs[0];
    if (!settle(j) || j->localResult != ResultCode::Ok) {
        // Never taken, or the check failed: the driver checks in turn.
        freeJob(popFront());
        return false;
    }
    *dataOffset = j->dataOffset;
    *problem = j->problem;
    *times = j->times;
    return true;
}
#endif

void aheadLook(EntryRecord* current, uint32_t index) {
    if (ahead.threads == 0) return;
    while (ahead.jobCount != 0 && ahead.jobs[0]->index < index) dropJob(popFront());
    if (ahead.scanIndex <= index) {
        ahead.scan = current->next;
        ahead.scanIndex = index + 1;
    }
    topUp();
}

namespace {

// Tells c's observer one kept event; false when it answers with a stop.
bool tell(DecodeContext& c, const KeptEvent& e) {
    DecodeObserver* o = c.progress.observer;
    if (!o) return true;
    return e.percent == keptBegin ? o->entryBegin() : o->progress(e.percent);
}

}  // namespace

bool aheadReplay(DecodeContext& c, const EntryRecord* entry, ResultCode* rc) {
    if (ahead.jobCount == 0 || ahead.jobs[0]->entry != entry) return false;
    Job* j = popFront();
    // Its thread is free for the next entries while this one is replayed
    // (its memory counts until it is freed).
    ahead.replaying = j;
    topUp();
    if (!settle(j)) {
        freeJob(j);
        return false;
    }
    const bool clean = j->result == ResultCode::Ok || j->result == ResultCode::CrcError ||
                       j->result == ResultCode::Skipped;
    if (j->broken || j->kept.overflow || !clean) {
        freeJob(j);
        return false;
    }

    // The events in their order, each after the output flushed before it.
    // A stop at a percent event, or a failed write, leaves only the last one
    // to send: the final report that every routine sends, whatever happened
    // before it. What a routine does after a stop at its EntryBegin is its
    // own (some decode their first piece and report it): it is decoded here
    // and now, with that answer taken as given.
    const bool begun = j->eventCount != 0 && j->events[0].percent == keptBegin;
    if (begun && beginEntryProgress(c) == progressCancel) {
        c.progress.beginStopped = true;
        c.source.position = 0;
        *rc = runMethod(c, j->method);
        c.progress.beginStopped = false;
        freeJob(j);
        ++replayed;
        return true;
    }
    uint64_t written = 0;
    // Into kept memory of its very size (a file that the finisher writes),
    // the output changes hands in place of being copied (in the tools: the
    // stub copies, for its size).
    KeptOutput* into = c.sink.kept;
    if (pooled && into && into->bytes && j->kept.bytes && into->size == 0 && into->room == j->kept.size) {
        uint8_t* bytes = into->bytes;
        into->bytes = j->kept.bytes;
        j->kept.bytes = bytes;
        into->size = written = j->kept.size;
    }
    ResultCode failure = ResultCode::Ok;
    bool stopped = false;
    for (uint32_t i = begun ? 1 : 0; i < j->eventCount; ++i) {
        const KeptEvent& e = j->events[i];
        const bool last = i + 1 == j->eventCount;
        if (!last && (stopped || failure != ResultCode::Ok)) continue;
        const uint64_t upTo = last ? j->kept.size : e.at;
        while (j->kept.bytes && failure == ResultCode::Ok && !stopped && written < upTo) {
            const uint64_t left = upTo - written;
            const uint32_t n = left < 0x40000000u ? uint32_t(left) : 0x40000000u;
            failure = sinkWrite(c.sink, j->kept.bytes + written, n);
            written += n;
        }
        if (!tell(c, e)) {
            c.progress.step = progressCancel;
            stopped = true;
        }
    }
    c.stream.crc = j->crc;
    c.refusal = j->refusal;
    *rc = stopped ? ResultCode::Aborted : failure != ResultCode::Ok ? failure : j->result;
    freeJob(j);
    ++replayed;
    return true;
}

uint32_t aheadReplayCount() { return replayed; }

bool aheadMemoryTake(uint64_t bytes) {
    size_t now = held.load(std::memory_order_relaxed);
    do {
        if (now > chosenBudget || bytes > chosenBudget - now) return false;
    } while (!held.compare_exchange_weak(now, now + size_t(bytes), std::memory_order_relaxed));
    return true;
}

void aheadMemoryGive(uint64_t bytes) { held.fetch_sub(size_t(bytes), std::memory_order_relaxed); }

uint64_t aheadMemoryLeft() {
    const size_t now = held.load(std::memory_order_relaxed);
    return now < chosenBudget ? chosenBudget - now : 0;
}

void aheadEnd() {
    while (ahead.jobCount != 0) dropJob(popFront());
    if constexpr (pooled) endPool();
    std::free(ahead.scratch);
    ahead = Ahead{};
}

}  // namespace ombrex
