// Many files searched at once: worker processes forked after the pattern is compiled, each taking
// the next file from a shared queue and searching it with the driver's own per-file code
// (search_one_file), while the parent writes their output in the order of the file list.
//
// Why processes: the engines keep their tables and counters in process-wide variables, so a
// forked copy of the compiled state is a complete, independent searcher. Workers are forked per
// run, never per file: two once two files are waiting (a single file costs nothing), then twice
// as many whenever the jobs waiting outnumber them twice over, up to -j (one per core), so a short
// list or a walk that two workers keep up with never pays for forking the rest.
//
// The queue is a ring of jobs in memory shared by the parent and its workers (see JobRing): a job
// is a fixed record (sequence number, index in its list, file-name flag, and the name for files
// found by the walk, a long one going on in the slots after the job's own; a named list was
// inherited by the fork and is referred to by index). Workers claim jobs with an atomic increment
// and sleep on a futex when the ring is empty; the parent wakes one, which wakes the next while
// jobs are left. A worker writes, into a pipe of its own, frames of [kind, length, bytes]: START
// with the job's number, OUT and ERR with what the search wrote to its output stream and standard
// error (both replaced by streams that make frames), TRIM where the run's first record lost its
// opening newline, ONCE when the input cannot be read again, and END with the file's record
// count, status, the run's failure flag and the output state that carries over to the next file.
// A small file's frames go out in one write. A long piece of output (16 KiB or more: most of a
// dense file's) goes instead into a second pipe of the worker, its data pipe, and a PIPED frame
// behind it says how long it is and what its last byte is; the parent splices it from there to
// its output, so the bytes reach the output without a copy through the parent (where the output
// takes no splice, a terminal or a file opened to append, it reads and writes them). A worker sends
// its frames before each piece it puts into the data pipe: every byte there is then announced,
// and the parent, draining them, makes room for the next piece, which is never longer than the
// pipe holds. An output pipe of the default size would make the parent wait for its reader at
// every 64 KiB; it is let hold 256 KiB. The data pipe is left out where the output is standard
// error's file (the pieces then keep their places among the messages exactly as the copy keeps
// them) and for -c, -l and -s, whose output is a line or less per file.
//
// Order and memory: the parent takes the events of the run in order (a walk message, the start of
// a batch, a file, the end of a batch) and reads only from the worker that holds the earliest file
// not yet written (or, to learn who holds it, the START at the head of each other pipe). A worker
// takes jobs in increasing order and finishes each before the next, so everything it wrote before
// that file belongs to earlier files, already consumed: that file's frames are at the head of its
// pipe. A worker that runs ahead fills its pipe (1 MiB at most, and the parent reads at most
// 256 KiB of it) and then blocks, so memory stays bounded; the worker that the parent waits for is
// never blocked by anything the parent does not drain. A worker holding files 5 and 9 wrote all of
// 5 before it took 9: the parent reads 5 when 5 is due and leaves 9 in the pipe until 6, 7 and 8
// are written. The parent never blocks on the ring: a job that finds it full waits in the parent,
// and the ring cannot be full of jobs after the one the parent waits for.
//
// Exactness: the parent keeps the run's counters (records, files with a match, the first-record
// newline, the last byte written) and applies each file's END to them as the serial loop would.
// -L: the limit of files with a match ends the run after the file that reaches it; the record
// limit caps each worker's file at the limit itself, and a file that starts after some records
// is held (up to 4 MiB) until its END shows that it stays within what is left; if not, or if it
// is bigger, the workers are stopped and the parent searches that file itself with the run's true
// count, so no record beyond a limit is ever written. -B runs its passes in the parent, and a
// batch that needs them stops the workers first (the passes change the error count for the rest
// of a walk). A file that the parent cannot hand on (a walk name that does not fit a job) is
// searched by the parent in its turn, and so is standard input, which only the process that
// reads it can read again.
//
// Faults: a worker that exits (a fatal error in its search) makes the parent end the same way
// after writing what it had written. A worker that dies otherwise (a signal, the out-of-memory
// killer, a crash) costs the run nothing but its share of the work, whenever it dies: the other
// workers go on, and the parent searches, in its turn, the file the dead one held if nothing of
// it was written yet; a file of which some output went out, or whose input could be read only
// once (a FIFO) and went with the worker, is named ("the search of NAME ended by signal N") and
// the run ends with -1 after the rest. To know which job a dead worker had taken even when it died
// before it said so, each worker writes the job it is about to take into its cell of the ring's
// claims before it claims it (see take_job, job_lost). The parent never waits for ever: when
// nothing comes for a while it looks again at who holds what, and wakes the workers (a worker
// woken to take a job, and to wake the next, may have died before it did). With no worker left
// the parent searches the rest itself. Inputs that can be read only once are left to the parent
// whenever it may have to search them again (a record limit, -B), and standard input always.
// A closed output ends the parent by SIGPIPE; a write that fails otherwise (EPIPE with SIGPIPE
// ignored, a full disk) is said once and stops the run at once, nothing more written
// (output_failed); the workers die with the parent (PR_SET_PDEATHSIG).
//
// Tested by tests/cli/parallel_random.py (trees, options and limits with -j1 against -j2, -j4,
// -j16), tests/cli/parallel_faults.py (faults, closed pipes, the spliced output into each kind of
// target, bounded memory),
// tests/cli/parallel_kills.py (workers killed at random moments, thousands of times),
// tests/cli/parallel.cases, and tests/unit/library_test.cpp (filequarn with workers).
#include "core/diagnostics.h"
#include "driver/parallel_search.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <linux/futex.h>
#include <stdio_ext.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "driver/bestmatch.h"
#include "driver/directory_listing.h"
#include "driver/driver.h"
#include "driver/long_path.h"
#include "driver/state.h"
#include "output/output.h"
#include "platform/common/standard_input.h"

int parallel_workers_option = 0;

namespace {

constexpr size_t JOB_NAME_ROOM = 232;              // a name in the job's own slot (most names)
constexpr size_t FRAME_DATA_MAX = 65536;           // bytes of one OUT or ERR frame
constexpr size_t READ_ROOM = 4 * FRAME_DATA_MAX;   // the parent's buffer for each worker
constexpr size_t HOLD_MAX = 4u << 20;              // output held for the record limit
constexpr size_t WALK_AHEAD = 4096;                // events a walk may queue before it waits
constexpr int WORKER_PIPE_SIZE = 1 << 20;   // a worker's pipes together: as far as it runs ahead
constexpr int OUTPUT_PIPE_SIZE = 1 << 18;   // an output pipe that holds less is made to hold this
// A piece of a file's output at least this long goes through the worker's data pipe, which the
// parent splices to its output without reading it; a shorter one costs less to copy.
constexpr size_t PIPED_MIN = 16384;
constexpr int MAX_WORKERS = 1024;
constexpr int FIRST_WORKERS = 2;
constexpr int FLUSH_AFTER_MS = 20;
constexpr int RECHECK_AFTER_MS = 50;  // a parent that waited this long for a worker looks again
constexpr size_t PUBLISH_GROUP = 32;
constexpr long long PUBLISH_AFTER_NS = 1000000;

// A job takes one slot of the ring, or more for a long name: the name goes on in the slots after
// the first, each used whole as bytes (JOB_NAME_ROOM bytes in the first, sizeof(Job) in each other).
struct Job {
    uint32_t seq;
    uint32_t slots;        // the slots the job takes, 1 or more
    int32_t index;         // the file's index in its list: the file number of -g
    int32_t list_index;    // index in the list the workers inherited, or -1: the name is in `name`
    int32_t file_names;    // FNAME for this file
    uint32_t name_length;  // of the name in `name` (and the slots after), NUL not counted
    char name[JOB_NAME_ROOM];
};

// The queue, in memory shared by the parent and its workers. The parent fills slots and then
// raises `published` past whole jobs; a worker copies the job at slot `taken` and then claims it
// by raising `taken` past its slots from the value it read, so a slot is never rewritten while a
// worker may still be copying it (the parent writes slot s only while s < taken + RING, so a copy
// that another worker's claim made stale is thrown away when the claim fails). A worker with
// nothing to take sleeps on `wake`, which the parent changes after every publication.
constexpr uint32_t RING = 256;

// The slots of a job of the walk whose name has name_length bytes.
uint32_t job_slots(size_t name_length) {
    const size_t room = name_length + 1;  // the NUL
    if (room <= JOB_NAME_ROOM) return 1;
    return static_cast<uint32_t>(1 + (room - JOB_NAME_ROOM + sizeof(Job) - 1) / sizeof(Job));
}

struct JobRing {
    uint32_t published;
    uint32_t taken;
    uint32_t wake;
    uint32_t sleepers;
    uint32_t closed;  // every job of the run is published: a worker that finds none left ends
    // The job each worker is taking or has taken last (its seq + 1; 0: none), written before the
    // claim and kept until the worker has written all of that job's frames and looks for the next:
    // so the parent can tell a job that a dead worker took from one a live worker holds.
    uint32_t claims[MAX_WORKERS];
    Job slots[RING];
};

// FRAME_ONCE: the input just opened can be read only once (a FIFO, a device), so it cannot be
// searched again if the worker dies. FRAME_END with `left_to_parent` set: the worker did not
// search the file, the parent does (an input that can be read only once, when the parent may
// have to search it again).
// FRAME_PIPED: the next `length` bytes of the worker's data pipe are output (PipedOutput); the
// bytes went into that pipe before the frame was written, so the parent finds them all there.
enum FrameKind : uint32_t { FRAME_START = 1, FRAME_OUT, FRAME_ERR, FRAME_TRIM, FRAME_END, FRAME_ONCE, FRAME_PIPED };
// What the walker sends: the walk's messages, each batch of names (each name ends with a NUL), and
// how the walk ended. WALK_RUN_FAILED follows the messages of names the walk could not read: the
// run's failure is noted where they are written. A batch of more than a frame's worth of names
// (long paths) comes as WALK_NAMES frames and the WALK_BATCH that ends it.
enum WalkFrameKind : uint32_t { WALK_MESSAGE = 1, WALK_BATCH, WALK_FAILED, WALK_DONE, WALK_RUN_FAILED, WALK_NAMES };
struct FrameHeader {
    uint32_t kind;
    uint32_t length;
};
struct PipedOutput {
    uint32_t length;    // bytes in the data pipe
    int32_t last_byte;  // the last of them
};
struct FileEnd {
    int32_t status;             // search_one_file's result
    int32_t records;            // records selected in the file
    int32_t error_number;       // errno after the search
    int32_t first_output_done;  // the file wrote a record through `output`
    int32_t last_byte;          // the last byte written, -1 if none
    int32_t run_failed;         // the search noted a failure of the run (an input it could not read)
    int32_t left_to_parent;     // not searched: the parent searches the file itself
};

struct Event {
    enum Kind { MESSAGE, BATCH_BEGIN, FILE, BATCH_END } kind;
    explicit Event(Kind k) : kind(k) {}
    std::string text;      // MESSAGE: the text
    bool run_failed = false;  // MESSAGE: the run fails (what it tells could not be read)
    char *name = nullptr;  // FILE of a walk: its name, kept in the batch's names (Run::walk_names)
    size_t name_length = 0;
    int index = 0;         // FILE: index in its batch
    int list_index = -1;   // FILE: index in the inherited list, or -1
    bool file_names = false;  // FILE: FNAME; BATCH_BEGIN: run exec's checks first
    bool dispatched = false;  // FILE: handed to the workers as job `seq`
    uint32_t seq = 0;
    uint32_t slot = 0;        // FILE, dispatched: the ring slot where its job begins, once in the ring
    bool in_ring = false;
    int batch_size = 0;                // BATCH_BEGIN, BATCH_END
    bool walk_batch = false;           // BATCH_END: of a walk, whose names it releases
};

// The parent's buffer for what a worker or the walker sends: mapped apart and left out of every
// fork (no child uses it, and copying its page tables slowed each fork down).
struct RoomUnmap {
    void operator()(char *p) const { munmap(p, READ_ROOM); }
};
using Room = std::unique_ptr<char, RoomUnmap>;

Room new_room() {
    void *p = mmap(nullptr, READ_ROOM, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return Room();
    madvise(p, READ_ROOM, MADV_DONTFORK);
    return Room(static_cast<char *>(p));
}

// Copies the first n bytes of the name of the job at slot `first` (its slots taken mod RING) into
// the ring (into_ring) or out of it.
void copy_name_bytes(Job *slots, uint32_t first, char *name, size_t n, bool into_ring) {
    size_t done = 0;
    for (uint32_t k = 0; done < n; k++) {
        char *room = k == 0 ? slots[first % RING].name : reinterpret_cast<char *>(&slots[(first + k) % RING]);
        const size_t size = k == 0 ? JOB_NAME_ROOM : sizeof(Job);
        const size_t piece = n - done < size ? n - done : size;
        if (into_ring)
            std::memcpy(room, name + done, piece);
        else
            std::memcpy(name + done, room, piece);
        done += piece;
    }
}

// The parent's end of a child's pipe of frames, and what it has read of them: buf[begin, end).
struct FramePipe {
    pid_t pid = -1;
    int fd = -1;
    Room buf;
    size_t begin = 0, end = 0;
    bool eof = false;
};

struct Worker : FramePipe {
    int data_fd = -1;         // the read end of its data pipe (FRAME_PIPED), or -1
    int index = 0;            // its cell in JobRing::claims
    long head = -1;           // the job whose frames come next, -1 until its START is read
    bool once_only = false;   // the input of job `head` can be read only once
    int exit_status = -1;     // as waitpid gave it, once it ended (-1: unknown)
};

// The walker process, seen from the parent.
struct Walker : FramePipe {
    bool news = false;  // it sent something while the parent waited for a worker
};

// The file whose frames the parent is taking in.
struct Progress {
    bool started = false;
    bool wrote = false;       // something of it was written (the output or standard error)
    int last_byte = -1;       // the last byte of its output written
    bool holding = false;
    size_t held_bytes = 0;
    std::vector<std::pair<uint32_t, std::string>> held;
    bool newline_restored = false;
};

struct Run {
    bool active = false;
    bool walk_done = false;
    bool serial_only = false;  // the workers were stopped for good
    bool limit_hit = false;    // the rest of the batch is skipped, then the run ends
    bool finished = false;     // nothing more is written
    bool failed = false;       // the run ends with -1
    bool queued_file_names = false;  // FNAME as the batches queued so far leave it
    char **list = nullptr;           // the named list (not under -r)
    std::deque<Event> events;
    std::deque<std::string> walk_names;  // the names of each walk batch not yet ended, NUL after each
    std::string walk_batch_begun;        // the names of a batch whose WALK_BATCH is still to come
    // Dispatched, not yet in the ring. An event stays where it is until its job was taken (a
    // deque keeps its elements in place), and so does its name (in the batch's names).
    std::deque<Event *> pending_jobs;
    std::vector<Worker> workers;
    JobRing *ring = nullptr;
    uint32_t staged = 0;  // the ring's next free slot: jobs in [published, staged) wait to be published
    uint32_t next_seq = 0;
    long long pending_since = 0;  // when the oldest job not yet published was queued (0: none)
    bool unflushed = false;       // output written to the stream since it was last flushed
    long long unflushed_since = 0;  // when that output began to wait
    Progress progress;
    int result = 0;
    bool flush_each_file = false;  // stdout and stderr are one file: keep their serial interleaving
    bool splice_output = true;     // the output takes what splice(2) moves (not a terminal, not /dev/full)
    Walker walker;
};

Run run;
bool in_worker = false;
int worker_out_fd = -1;
FILE *worker_out = nullptr;
// Workers forked from now on get a data pipe for the long pieces of their output (the parent
// decides before it forks them); a worker's write end and the most the pipe holds.
bool workers_pipe_output = false;
int worker_data_fd = -1;
size_t worker_data_room = 0;

// The walker process: the walk's messages are held in `capture` until the batch they precede.
bool in_walker = false;
FILE *walk_capture = nullptr;
char *walk_capture_text = nullptr;
size_t walk_capture_size = 0, walk_capture_taken = 0;

long long monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int wanted_workers() {
    if (parallel_workers_option > 0) return parallel_workers_option;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

// Set by the programs' main (allow_worker_processes): a library call searches serially.
bool worker_processes_allowed = false;

bool workers_allowed() {
    // Records sorted by their errors are gathered from the whole run in one process.
    return worker_processes_allowed && !in_worker && quarn_finalfp != nullptr && quarn_initialfd != -1 &&
           wanted_workers() > 1 && !MATCH_DISPLAY.sort_by_errors;
}

// ---- the worker ----

bool write_all(int fd, const void *p, size_t n) {
    const char *c = static_cast<const char *>(p);
    while (n > 0) {
        ssize_t w = write(fd, c, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        c += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Frames wait here and go into the pipe in one write per file, or whenever a frame's worth has
// gathered: a small file costs one write, a big one streams.
char frame_buffer[2 * FRAME_DATA_MAX];
size_t frame_fill = 0;

void send_frames() {
    if (frame_fill > 0 && !write_all(worker_out_fd, frame_buffer, frame_fill)) _exit(1);  // the parent is gone
    frame_fill = 0;
}

void send_frame(uint32_t kind, const void *data, size_t n) {
    FrameHeader h{kind, static_cast<uint32_t>(n)};
    if (frame_fill + sizeof h + n > sizeof frame_buffer) send_frames();
    std::memcpy(frame_buffer + frame_fill, &h, sizeof h);
    frame_fill += sizeof h;
    if (n > 0) std::memcpy(frame_buffer + frame_fill, data, n);
    frame_fill += n;
    if (frame_fill >= FRAME_DATA_MAX) send_frames();
}

// A long piece of output goes into the data pipe, its frame behind it. The frames before it are
// sent first: a worker that blocks on a full data pipe has told the parent of every byte in it,
// so the parent, draining them, makes room for the piece (no longer than the pipe holds).
void send_piped(const char *data, size_t n) {
    for (size_t done = 0; done < n;) {
        const size_t piece = n - done < worker_data_room ? n - done : worker_data_room;
        send_frames();
        if (!write_all(worker_data_fd, data + done, piece)) _exit(1);  // the parent is gone
        const PipedOutput out{static_cast<uint32_t>(piece), static_cast<unsigned char>(data[done + piece - 1])};
        send_frame(FRAME_PIPED, &out, sizeof out);
        done += piece;
    }
}

ssize_t frame_writer(void *cookie, const char *data, size_t n) {
    const uint32_t kind = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cookie));
    if (kind == FRAME_OUT && worker_data_fd >= 0 && n >= PIPED_MIN) {
        send_piped(data, n);
        return static_cast<ssize_t>(n);
    }
    for (size_t done = 0; done < n;) {
        size_t piece = n - done < FRAME_DATA_MAX ? n - done : FRAME_DATA_MAX;
        send_frame(kind, data + done, piece);
        done += piece;
    }
    return static_cast<ssize_t>(n);
}

// A fatal error of the search ends a worker with exit: what it wrote goes to the parent first
// (exit calls this before it closes the streams).
void send_frames_at_exit() {
    std::fflush(worker_out);
    send_frames();
}

void tell_first_record_trimmed() {
    std::fflush(worker_out);
    send_frame(FRAME_TRIM, nullptr, 0);
}

long futex(uint32_t *word, int op, uint32_t value) {
    return syscall(SYS_futex, word, op, value, nullptr, nullptr, 0);
}

// Takes the next job: its fixed part into *job, its name (of a walk) into *name. The job is
// written into the worker's claim before it is claimed, so that a worker killed right after its
// claim leaves the parent a trace of the job it took.
void take_job(JobRing *ring, uint32_t *claim, Job *job, std::string *name) {
    for (;;) {
        const uint32_t wake = __atomic_load_n(&ring->wake, __ATOMIC_SEQ_CST);
        uint32_t t = __atomic_load_n(&ring->taken, __ATOMIC_SEQ_CST);
        if (t != __atomic_load_n(&ring->published, __ATOMIC_SEQ_CST)) {
            std::memcpy(job, &ring->slots[t % RING], offsetof(Job, name));
            __atomic_store_n(claim, job->seq + 1, __ATOMIC_SEQ_CST);
            // A copy made stale by another worker's claim may hold anything: it is kept in
            // bounds, and thrown away when the claim below fails.
            if (job->slots < 1 || job->slots > RING) job->slots = 1;
            const size_t room = JOB_NAME_ROOM + (job->slots - 1) * sizeof(Job);
            const size_t length = job->name_length < room ? job->name_length : room - 1;
            name->resize(length);
            if (job->list_index < 0) copy_name_bytes(ring->slots, t, &(*name)[0], length, false);
            if (__atomic_compare_exchange_n(&ring->taken, &t, t + job->slots, false, __ATOMIC_SEQ_CST,
                                            __ATOMIC_SEQ_CST)) {
                // Jobs left and workers asleep: wake the next one (the parent wakes only one, so
                // the cost of waking is spread over the workers instead of slowing the parent).
                if (t + job->slots != __atomic_load_n(&ring->published, __ATOMIC_SEQ_CST) &&
                    __atomic_load_n(&ring->sleepers, __ATOMIC_SEQ_CST) > 0)
                    futex(&ring->wake, FUTEX_WAKE, 1);
                return;
            }
            continue;
        }
        __atomic_store_n(claim, 0, __ATOMIC_SEQ_CST);
        // No job will come: the worker ends now, so that its end overlaps the parent's last
        // output instead of following it (the parent wrote `published` before `closed`).
        if (__atomic_load_n(&ring->closed, __ATOMIC_SEQ_CST) && t == __atomic_load_n(&ring->published, __ATOMIC_SEQ_CST))
            _exit(0);
        __atomic_add_fetch(&ring->sleepers, 1, __ATOMIC_SEQ_CST);
        if (t == __atomic_load_n(&ring->published, __ATOMIC_SEQ_CST)) futex(&ring->wake, FUTEX_WAIT, wake);
        __atomic_sub_fetch(&ring->sleepers, 1, __ATOMIC_SEQ_CST);
    }
}

// Whether a file that a worker is about to search can be read only once while the parent may
// need to search it again (at a record limit, or for -B): then the parent searches it. Looked
// up without opening it (opening and closing a FIFO would end its writer's stream).
bool leave_to_parent(const char *name) {
    if (LIMITOUTPUT <= 0 && !BESTMATCH) return false;
    struct stat st;
    return stat_path(name, &st, true) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Searches the jobs it takes until the parent ends it with SIGKILL (or dies).
[[noreturn]] void worker_main(JobRing *ring, int index, int out_fd, int data_fd, pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
    signal(SIGPIPE, SIG_DFL);
    in_worker = true;
    worker_out_fd = out_fd;
    if (data_fd >= 0) {
        const int room = fcntl(data_fd, F_GETPIPE_SZ);
        // A pipe smaller than a long piece (the user's pipes past their limit) is not used.
        if (room >= static_cast<int>(PIPED_MIN)) {
            worker_data_fd = data_fd;
            worker_data_room = static_cast<size_t>(room) < FRAME_DATA_MAX ? static_cast<size_t>(room) : FRAME_DATA_MAX;
        }
    }
    cookie_io_functions_t out_io{nullptr, frame_writer, nullptr, nullptr};
    cookie_io_functions_t err_io{nullptr, frame_writer, nullptr, nullptr};
    FILE *out = fopencookie(reinterpret_cast<void *>(static_cast<uintptr_t>(FRAME_OUT)), "w", out_io);
    FILE *err = fopencookie(reinterpret_cast<void *>(static_cast<uintptr_t>(FRAME_ERR)), "w", err_io);
    if (out == nullptr || err == nullptr) _exit(1);
    static char out_buffer[FRAME_DATA_MAX];
    std::setvbuf(out, out_buffer, _IOFBF, sizeof out_buffer);
    std::setvbuf(err, nullptr, _IONBF, 0);
    if (quarn_finalfp == stdout) stdout = out;
    quarn_finalfp = out;
    stderr = err;
    worker_out = out;
    default_search().run.output.first_record_trimmed_hook = tell_first_record_trimmed;
    std::atexit(send_frames_at_exit);

    Job job;
    std::string job_name;
    for (;;) {
        take_job(ring, &ring->claims[index], &job, &job_name);
        send_frame(FRAME_START, &job.seq, sizeof job.seq);
        FNAME = job.file_names;
        num_of_matched = prev_num_of_matched = files_matched = 0;
        NOMATCH = 1;
        FIRSTOUTPUT = 1;
        EATFIRST = 0;
        emit_reset(default_search(), true);  // what the parent's stream is stays settled
        errno = 0;
        RUN_FAILED = 0;
        const char *name = job.list_index >= 0 ? run.list[job.list_index] : job_name.c_str();
        FileEnd end{};
        if (leave_to_parent(name)) {
            end.left_to_parent = 1;
            send_frame(FRAME_END, &end, sizeof end);
            send_frames();
            continue;
        }
        begin_named_file(name, job.index);
        bool plain = false;
        const int in = open_input(name, false, &plain);
        if (in >= 0 && !plain) {
            // Known to the parent before a byte is read: if this worker dies, the parent cannot
            // tell how much of the input went with it.
            send_frame(FRAME_ONCE, nullptr, 0);
            send_frames();
        }
        end.status = search_opened_file(in, name, job.index);
        end.error_number = errno;
        std::fflush(out);
        end.records = num_of_matched;
        end.first_output_done = FIRSTOUTPUT == 0;
        end.last_byte = emit_last_byte(default_search());
        end.run_failed = RUN_FAILED;
        send_frame(FRAME_END, &end, sizeof end);
        send_frames();
    }
}

// ---- the walker ----

// The walker is a fork of the parent made when the walk begins: it runs the walk of
// recursive_walk.cpp as the serial search does, but sends each batch and the messages before it
// down its pipe (the same frames as a worker's), so that the parent spends its time on the
// files' output while the walk goes on beside it.
constexpr size_t WALK_SEND_BLOCK = 16384;
constexpr int WALK_LISTING_THREADS = 4;  // as many as a walk of small directories keeps busy
long long walk_sent_at = 0;
int walk_batches_sent = 0;

void walker_take_messages() {
    std::fflush(walk_capture);
    while (walk_capture_size > walk_capture_taken) {
        const size_t left = walk_capture_size - walk_capture_taken;
        const size_t n = left < FRAME_DATA_MAX ? left : FRAME_DATA_MAX;
        send_frame(WALK_MESSAGE, walk_capture_text + walk_capture_taken, n);
        walk_capture_taken += n;
    }
    // Sent: the stream starts again from its beginning (its size follows the position).
    std::fseek(walk_capture, 0, SEEK_SET);
    walk_capture_taken = 0;
    if (RUN_FAILED) {
        send_frame(WALK_RUN_FAILED, nullptr, 0);
        RUN_FAILED = 0;
    }
}

void walker_send_batch(char **files, int n) {
    walker_take_messages();
    std::string names;
    for (int i = 0; i < n; i++) names.append(files[i], std::strlen(files[i]) + 1);
    size_t at = 0;
    for (; names.size() - at > FRAME_DATA_MAX; at += FRAME_DATA_MAX) send_frame(WALK_NAMES, names.data() + at, FRAME_DATA_MAX);
    send_frame(WALK_BATCH, names.data() + at, names.size() - at);
    // The first batches go out at once, for the workers to start on; later ones in blocks, or
    // after a millisecond when the walk is slow (a big directory, a slow disk).
    const long long now = monotonic_ns();
    if (++walk_batches_sent <= 2 || frame_fill >= WALK_SEND_BLOCK || now - walk_sent_at >= PUBLISH_AFTER_NS) {
        send_frames();
        walk_sent_at = now;
    }
}

[[noreturn]] void walker_end(bool failed) {
    walker_take_messages();
    send_frame(failed ? WALK_FAILED : WALK_DONE, nullptr, 0);
    send_frames();
    _exit(0);
}

// ---- the parent: workers ----

void stop_workers() {
    // All are killed before any is waited for: their ends overlap.
    for (Worker &w : run.workers)
        if (w.pid > 0) kill(w.pid, SIGKILL);
    for (Worker &w : run.workers) {
        if (w.pid > 0) {
            while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        if (w.fd >= 0) close(w.fd);
        if (w.data_fd >= 0) close(w.data_fd);
    }
    run.workers.clear();
    if (run.ring) munmap(run.ring, sizeof *run.ring);
    run.ring = nullptr;
    run.staged = 0;
    run.pending_jobs.clear();
}

uint32_t slots_of(const Event &e) { return e.list_index >= 0 ? 1 : job_slots(e.name_length); }

// Whether the slots of the ring from `run.staged` on are free for job e: their last jobs were claimed.
bool ring_has_room(const Event &e) {
    return run.staged + slots_of(e) - __atomic_load_n(&run.ring->taken, __ATOMIC_SEQ_CST) <= RING;
}

// Writes job e into the ring at run.staged.
void stage_job(Event &e) {
    Job *job = &run.ring->slots[run.staged % RING];
    job->seq = e.seq;
    job->slots = slots_of(e);
    job->index = e.index;
    job->list_index = e.list_index;
    job->file_names = e.file_names;
    job->name_length = e.list_index >= 0 ? 0 : static_cast<uint32_t>(e.name_length);
    if (e.list_index < 0) copy_name_bytes(run.ring->slots, run.staged, e.name, e.name_length + 1, true);
    e.slot = run.staged;
    e.in_ring = true;
    run.staged += job->slots;
}

void dispatch(Event &e) {
    if (slots_of(e) > RING) return;  // a name longer than the ring: searched by the parent in its turn
    // Standard input is searched by the parent in its turn: the parent may have to read it again
    // (to search it with the run's own count at a record limit, for -B, or after a worker died),
    // and what a worker read of a pipe, or where it left a file's shared offset, is lost to it.
    if (names_standard_input(e.list_index >= 0 ? run.list[e.list_index] : e.name)) return;
    // Written straight into the ring when it has room (the workers see it once it is published),
    // else kept until it has.
    e.seq = run.next_seq++;
    e.dispatched = true;
    if (run.pending_jobs.empty() && ring_has_room(e))
        stage_job(e);
    else
        run.pending_jobs.push_back(&e);
}

// Wakes every sleeping worker while jobs wait in the ring.
void wake_all_workers() {
    if (run.ring && __atomic_load_n(&run.ring->taken, __ATOMIC_SEQ_CST) != run.ring->published)
        futex(&run.ring->wake, FUTEX_WAKE, INT_MAX);
}

// The last jobs are published: every worker that finds the ring empty from now on ends.
void close_ring() {
    __atomic_store_n(&run.ring->closed, 1, __ATOMIC_SEQ_CST);
    futex(&run.ring->wake, FUTEX_WAKE, INT_MAX);
}

// Puts waiting jobs into the ring as far as it has room, publishes them, and wakes the workers
// that sleep. While a walk goes on, jobs go in groups (or after a millisecond): each publication
// may cost the parent a wake-up, and the walk, not the workers, sets the pace.
void write_jobs(bool now) {
    JobRing *ring = run.ring;
    // Ended: the events (and the names of pending jobs) are let go without being searched.
    if (ring == nullptr || run.finished || run.failed) return;
    while (!run.pending_jobs.empty() && ring_has_room(*run.pending_jobs.front())) {
        stage_job(*run.pending_jobs.front());
        run.pending_jobs.pop_front();
    }
    const uint32_t published = ring->published;  // written by the parent alone
    if (run.staged == published) {
        if (run.walk_done && run.pending_jobs.empty() && !ring->closed) close_ring();
        return;
    }
    if (!now && !run.walk_done && run.staged - published < PUBLISH_GROUP) {
        const long long t = monotonic_ns();
        if (run.pending_since == 0) run.pending_since = t;
        if (t - run.pending_since < PUBLISH_AFTER_NS) return;
    }
    run.pending_since = 0;
    __atomic_store_n(&ring->published, run.staged, __ATOMIC_SEQ_CST);
    __atomic_add_fetch(&ring->wake, 1, __ATOMIC_SEQ_CST);
    if (run.walk_done && run.pending_jobs.empty()) {
        close_ring();
        return;
    }
    if (__atomic_load_n(&ring->sleepers, __ATOMIC_SEQ_CST) > 0) futex(&ring->wake, FUTEX_WAKE, 1);
}

// Forks up to count more workers; the number forked.
int add_workers(int count) {
    // Buffered output of this process is written now, not again by every copy of it.
    std::fflush(nullptr);
    emit_settle_terminal(default_search());
    const pid_t parent = getpid();
    int added = 0;
    for (; added < count && run.workers.size() < run.workers.capacity(); added++) {
        Room room = new_room();
        if (!room) break;
        int p[2], d[2] = {-1, -1};
        if (pipe2(p, O_CLOEXEC) != 0) break;
        // Without a data pipe the worker sends all of its output in frames; with one, the two
        // share the room (a user's pipes have a limit of their own).
        if (workers_pipe_output && pipe2(d, O_CLOEXEC) == 0) fcntl(d[1], F_SETPIPE_SZ, WORKER_PIPE_SIZE / 2);
        fcntl(p[1], F_SETPIPE_SZ, d[1] >= 0 ? WORKER_PIPE_SIZE / 2 : WORKER_PIPE_SIZE);
        pid_t pid = fork();
        if (pid < 0) {
            for (int fd : {p[0], p[1], d[0], d[1]})
                if (fd >= 0) close(fd);
            break;
        }
        if (pid == 0) {
            close(p[0]);
            if (d[0] >= 0) close(d[0]);
            // The parent's buffers are not in this process: their addresses are let go unmapped,
            // never unmapped again (something else of this process may live there by then).
            (void)room.release();
            for (Worker &w : run.workers) {
                close(w.fd);
                if (w.data_fd >= 0) close(w.data_fd);
                (void)w.buf.release();
            }
            if (run.walker.fd >= 0) close(run.walker.fd);
            (void)run.walker.buf.release();
            worker_main(run.ring, static_cast<int>(run.workers.size()), p[1], d[1], parent);
        }
        close(p[1]);
        if (d[1] >= 0) close(d[1]);
        fcntl(p[0], F_SETFL, fcntl(p[0], F_GETFL) | O_NONBLOCK);
        Worker w;
        w.index = static_cast<int>(run.workers.size());
        w.pid = pid;
        w.fd = p[0];
        w.data_fd = d[0];
        w.buf = std::move(room);
        run.workers.push_back(std::move(w));
    }
    return added;
}

// Starts with two workers (most, the most the run may have): a short list or a walk that the
// workers keep up with never pays for forking the others.
bool start_workers(int most) {
    if (most > MAX_WORKERS) most = MAX_WORKERS;
    void *shared = mmap(nullptr, sizeof(JobRing), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return false;
    run.ring = static_cast<JobRing *>(shared);  // zero-filled: empty
    // Long pieces of output are spliced from the workers' data pipes to the output, unless the
    // output is a terminal (which takes no splice) or standard error's file, where every piece
    // keeps its place among the messages as the serial search leaves it, or the run writes a
    // line or less for each file (-c, -l, -s).
    const int out = fileno(quarn_finalfp);
    const bool short_output = (COUNT || FILENAMEONLY || SILENT) && !FILEOUT;
    workers_pipe_output = !run.flush_each_file && !short_output && out >= 0 && !is_terminal(out);
    // Into a pipe of the default size the parent would wait for its reader at every 64 KiB; the
    // pipe is let hold more (a user's limit on pipes may refuse it).
    struct stat st;
    if (workers_pipe_output && fstat(out, &st) == 0 && S_ISFIFO(st.st_mode) && fcntl(out, F_GETPIPE_SZ) < OUTPUT_PIPE_SIZE)
        fcntl(out, F_SETPIPE_SZ, OUTPUT_PIPE_SIZE);
    // Room for all of them now: the parent keeps pointers to workers while it adds more.
    run.workers.reserve(static_cast<size_t>(most));
    if (add_workers(most < FIRST_WORKERS ? most : FIRST_WORKERS) == 0) {
        munmap(run.ring, sizeof(JobRing));
        run.ring = nullptr;
        return false;
    }
    return true;
}

// Doubles the workers while the jobs waiting outnumber them twice over. True when it added some.
bool grow_workers() {
    if (run.ring == nullptr || run.serial_only) return false;
    const size_t have = run.workers.size(), most = run.workers.capacity();
    if (have == 0 || have >= most) return false;
    const size_t waiting = (run.staged - __atomic_load_n(&run.ring->taken, __ATOMIC_SEQ_CST)) + run.pending_jobs.size();
    return waiting > 2 * have && add_workers(static_cast<int>(have < most - have ? have : most - have)) > 0;
}

// The workers are stopped for good; every file not yet written is searched by the parent.
void go_serial() {
    stop_workers();
    run.serial_only = true;
    for (Event &e : run.events) e.dispatched = e.in_ring = false;
    run.progress = Progress();
}

// A write of the output failed with errno err (a full disk, a reader that went away with SIGPIPE
// ignored): it is said once (emit_write_error, which notes the run's failure) and the run stops at
// once: the workers are stopped, nothing more is written, what waits in the stream is dropped.
void stop_after_output_failure() {
    if (quarn_finalfp) __fpurge(quarn_finalfp);
    run.failed = run.finished = true;
    stop_workers();
}

void output_failed(int err) {
    emit_write_error(default_search(), err);
    stop_after_output_failure();
}

// Writes out what waits in the output stream; false when the output failed (now or before).
bool flush_output() {
    if (emit_write_failed(default_search())) return false;
    if (quarn_finalfp && std::fflush(quarn_finalfp) == EOF) {
        output_failed(errno);
        return false;
    }
    return true;
}

void write_output(const void *data, size_t n) {
    if (emit_write_failed(default_search())) return;
    if (std::fwrite(data, 1, n, quarn_finalfp) != n) output_failed(errno);
}

// Moves the next n bytes of w's data pipe to the output (spliced; copied when the output takes no
// splice), into *held, or nowhere. The bytes were all in the pipe before their frame: false when
// the pipe ends before n (the worker died in a way that cannot happen). After a failed write the
// run has stopped its workers (w is gone) and true is returned.
bool move_piped(Worker &w, size_t n, bool to_output, std::string *held) {
    if (to_output && !flush_output()) return true;  // the stream first: the bytes stay in order
    while (to_output && run.splice_output && n > 0) {
        const ssize_t r = splice(w.data_fd, nullptr, fileno(quarn_finalfp), nullptr, n, SPLICE_F_MOVE);
        if (r > 0) {
            n -= static_cast<size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return false;
        // A file opened to append, /dev/full, a device without splice: copied from now on.
        if (errno == EINVAL || errno == ENOSYS) {
            run.splice_output = false;
            break;
        }
        output_failed(errno);
        return true;
    }
    char block[16384];
    while (n > 0) {
        const ssize_t r = read(w.data_fd, block, n < sizeof block ? n : sizeof block);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        if (to_output) {
            write_output(block, static_cast<size_t>(r));
            if (run.failed) return true;
        } else if (held) {
            held->append(block, static_cast<size_t>(r));
        }
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Reads what a child has written, as far as the buffer has room.
void fill(FramePipe &w) {
    if (w.eof || w.fd < 0) return;
    if (w.begin > 0) {
        std::memmove(w.buf.get(), w.buf.get() + w.begin, w.end - w.begin);
        w.end -= w.begin;
        w.begin = 0;
    }
    if (w.end == READ_ROOM) return;  // full: a read of nothing would look like the end
    // One read: the pipe is polled again before the next.
    ssize_t r;
    do {
        r = read(w.fd, w.buf.get() + w.end, READ_ROOM - w.end);
    } while (r < 0 && errno == EINTR);
    if (r == 0) w.eof = true;
    if (r > 0) w.end += static_cast<size_t>(r);
}

// The frame at the head of a child's buffer, if it is all there.
bool next_frame(const FramePipe &w, FrameHeader *h, const char **data) {
    size_t have = w.end - w.begin;
    if (have < sizeof *h) return false;
    std::memcpy(h, w.buf.get() + w.begin, sizeof *h);
    if (have < sizeof *h + h->length) return false;
    *data = w.buf.get() + w.begin + sizeof *h;
    return true;
}

void fill_from_walker() { fill(run.walker); }

bool next_walk_frame(FrameHeader *h, const char **data) { return next_frame(run.walker, h, data); }

// Whether the parent takes in more of the walk now: while the walk goes on and fewer than
// WALK_AHEAD events wait (the walker blocks on its full pipe beyond that).
bool walker_wanted() {
    return run.walker.fd >= 0 && !run.walker.eof && !run.walk_done && run.events.size() < WALK_AHEAD;
}

// Waits until one of these workers (or the job queue) can go on; false when nothing can now
// and the caller may not wait, or when the walker sent more (the caller returns to take it in).
bool wait_for(const std::vector<Worker *> &which, bool may_block) {
    const bool walker = walker_wanted();
    if (walker) {
        FrameHeader h;
        const char *data;
        if (next_walk_frame(&h, &data)) {
            run.walker.news = true;
            return false;
        }
    }
    std::vector<pollfd> fds;
    for (Worker *w : which) fds.push_back({w->fd, POLLIN, 0});
    if (walker) fds.push_back({run.walker.fd, POLLIN, 0});
    write_jobs(may_block);
    // A new worker may take the very job waited for: the caller looks again with it among those
    // it waits on.
    if (grow_workers()) return true;
    if (fds.empty()) return false;
    // Output waits in the stream while the workers keep up; when they keep the parent waiting
    // for a while, it goes out, so that a reader (a pager, `head`) sees it without delay.
    int r;
    do {
        r = poll(fds.data(), fds.size(), may_block ? FLUSH_AFTER_MS : 0);
    } while (r < 0 && errno == EINTR);
    if (r == 0 && may_block) {
        if (!flush_output()) return false;
        do {
            r = poll(fds.data(), fds.size(), RECHECK_AFTER_MS);
        } while (r < 0 && errno == EINTR);
        if (r == 0) {
            // Nothing for a while: the caller looks again at who holds what (a worker may have
            // died before it said what it took), and the workers are woken in case one that was
            // woken died before it took its job and woke the next.
            wake_all_workers();
            return true;
        }
    }
    if (r <= 0) return false;
    for (size_t k = 0; k < which.size(); k++)
        if (fds[k].revents) fill(*which[k]);
    if (walker && fds.back().revents) {
        fill_from_walker();
        run.walker.news = true;
        return false;
    }
    return true;
}

// ---- the parent: writing in order ----

// Whether standard error is the output's own file (a terminal, or 2>&1): then the output is
// flushed after every file, as the serial loop does, so that messages fall where they fell.
bool same_file_as_stderr() {
    struct stat out, err;
    if (fstat(fileno(quarn_finalfp), &out) != 0 || fstat(fileno(stderr), &err) != 0) return false;
    return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

// After each file: the output goes out when stdout and stderr are one file, or when it has waited
// FLUSH_AFTER_MS (a reader such as `head` sees the first records of a long run at once, and the
// stream still goes out in big blocks while records come fast).
void check_output() {
    if (quarn_finalfp == nullptr) return;
    bool flush = run.flush_each_file;
    if (!flush && run.unflushed) flush = monotonic_ns() - run.unflushed_since >= FLUSH_AFTER_MS * 1000000LL;
    // A write that failed is tried again by the flush, which tells why.
    if (!flush && !std::ferror(quarn_finalfp)) return;
    run.unflushed = false;
    run.unflushed_since = monotonic_ns();
    flush_output();
}

void after_file(int status) {
    if (emit_write_failed(default_search())) {
        // The parent's own search of a file could not write its output.
        stop_after_output_failure();
        return;
    }
    if (status == -1) {
        run.failed = true;
        stop_workers();
        return;
    }
    check_output();
    if (run_limits_reached()) {
        run.limit_hit = true;
        stop_workers();
    }
}

void search_in_parent(const Event &e) {
    const char *name = e.list_index >= 0 ? run.list[e.list_index] : e.name;
    FNAME = e.file_names;
    after_file(search_one_file(name, e.index));
}

void apply_frame(uint32_t kind, const char *data, size_t n) {
    if (kind == FRAME_OUT || kind == FRAME_ERR) run.progress.wrote = true;
    if (kind == FRAME_OUT && n > 0) run.progress.last_byte = static_cast<unsigned char>(data[n - 1]);
    if (kind == FRAME_OUT) {
        write_output(data, n);
        if (!run.unflushed) {
            run.unflushed = true;
            run.unflushed_since = monotonic_ns();
        }
    } else if (kind == FRAME_ERR) {
        std::fwrite(data, 1, n, stderr);
    } else if (kind == FRAME_TRIM) {
        // The worker started the file as the run's first output. If it is, the newline is owed at
        // the end of the search; if records came before, it belongs where it was dropped.
        if (FIRSTOUTPUT) {
            EATFIRST = 1;
        } else {
            write_output("\n", 1);
            run.progress.newline_restored = true;
            run.progress.wrote = true;
            run.progress.last_byte = '\n';
        }
    }
}

void finish_file(const FileEnd &end) {
    prev_num_of_matched = num_of_matched;
    num_of_matched += end.records;
    if (end.records > 0) {
        NOMATCH = 0;
        files_matched++;
    }
    if (end.first_output_done) FIRSTOUTPUT = 0;
    if (end.last_byte != -1)
        emit_set_last_byte(default_search(), end.last_byte);
    else if (run.progress.newline_restored)
        emit_set_last_byte(default_search(), '\n');
    if (end.status == -1) errno = end.error_number;
    if (end.run_failed) note_run_failure();
    run.progress = Progress();
    after_file(end.status);
}

// A worker's pipe has closed: it ended (killed, or an exit of its own). It is reaped; what it
// wrote before its end stays in its buffer to be taken in.
void worker_ended(Worker &w) {
    if (w.pid > 0) {
        int status = 0;
        pid_t r;
        while ((r = waitpid(w.pid, &status, 0)) < 0 && errno == EINTR) {
        }
        w.exit_status = r == w.pid ? status : -1;  // not ours to reap (SIGCHLD ignored): an unknown end
        w.pid = -1;
    }
    if (w.fd >= 0) close(w.fd);
    w.fd = -1;
}

bool worker_alive(const Worker &w) { return !w.eof; }

bool any_worker_alive() {
    for (const Worker &w : run.workers)
        if (worker_alive(w)) return true;
    return false;
}

// Whether job e was taken by a worker that died before it wrote anything of it (not even its
// START): no live worker claims it, and the pipes of those whose next file is not known yet hold
// nothing. A live worker that took e changes its claim only after all of e's frames are in its
// pipe, so the claims are read first and the pipes after them. NEWS: a pipe had something (or
// ended), which the caller looks at first.
enum class Lost { NO, YES, NEWS };
Lost job_lost(const Event &e) {
    if (!e.in_ring) return Lost::NO;
    if (static_cast<int32_t>(__atomic_load_n(&run.ring->taken, __ATOMIC_SEQ_CST) - e.slot) <= 0)
        return Lost::NO;  // not taken yet
    for (const Worker &w : run.workers)
        if (worker_alive(w) && __atomic_load_n(&run.ring->claims[w.index], __ATOMIC_SEQ_CST) == e.seq + 1)
            return Lost::NO;
    for (Worker &w : run.workers) {
        if (!worker_alive(w) || w.head != -1) continue;
        fill(w);  // all it wrote so far, or its end
        if (w.end > w.begin || !worker_alive(w)) return Lost::NEWS;
    }
    return Lost::YES;
}

// The worker that held file e ended before the file's END: a fatal error of its search ends the
// run as it would have ended the serial search; otherwise a file of which nothing was written is
// searched again (by the parent, in its turn: the other workers go on), and one of which some
// output went out, or whose input was read once and went with the worker, is named, and the run
// ends with the failure status after the other files.
void worker_died(const Event &e, Worker &w) {
    worker_ended(w);
    const int status = w.exit_status;
    w.head = -1;
    if (status != -1 && WIFEXITED(status) && EXITONERROR) {
        // A fatal error of the search: the serial run ends here with the same status.
        if (quarn_finalfp) std::fflush(quarn_finalfp);
        stop_workers();
        std::fflush(stdout);
        std::exit(WEXITSTATUS(status));
    }
    const bool once_only = w.once_only;
    w.once_only = false;
    if (!run.progress.wrote && !once_only) {
        run.progress = Progress();
        search_in_parent(e);
        return;
    }
    // A line cut off by the worker's end is closed, so that the next file's records start a line.
    if (run.progress.last_byte != -1 && run.progress.last_byte != '\n') {
        write_output("\n", 1);
        emit_set_last_byte(default_search(), '\n');
    } else if (run.progress.last_byte != -1) {
        emit_set_last_byte(default_search(), '\n');
    }
    const char *name = e.list_index >= 0 ? run.list[e.list_index] : e.name;
    if (status != -1 && WIFSIGNALED(status))
        diagnostic("%s: the search of %s ended by signal %d\n", Progname, name, WTERMSIG(status));
    else
        diagnostic("%s: the search of %s ended unexpectedly\n", Progname, name);
    run.result = -1;
    run.progress = Progress();
    check_output();
}

// Reads the START at the head of a worker's frames when its next file is not known yet, and
// drops the frames of a file already written by another (a job the parent took for lost; it
// cannot be, but a run must not wait for ever on such a worker).
void read_head(Worker &w, uint32_t due) {
    FrameHeader h;
    const char *data;
    for (;;) {
        if (w.head == -1) {
            if (!next_frame(w, &h, &data)) return;
            w.begin += sizeof h + h.length;
            if (h.kind == FRAME_START && h.length == sizeof(uint32_t)) {
                uint32_t seq;
                std::memcpy(&seq, data, sizeof seq);
                w.head = seq;
                w.once_only = false;
            }
            continue;
        }
        if (static_cast<int32_t>(static_cast<uint32_t>(w.head) - due) >= 0) return;
        if (!next_frame(w, &h, &data)) return;
        w.begin += sizeof h + h.length;
        if (h.kind == FRAME_PIPED) {
            PipedOutput piped{};
            std::memcpy(&piped, data, h.length < sizeof piped ? h.length : sizeof piped);
            move_piped(w, piped.length, false, nullptr);
        }
        if (h.kind == FRAME_END) w.head = -1;
    }
}

enum class Step { DONE, WAIT };

// Takes in the frames of file e from the worker that holds it.
Step take_file(Event &e, bool may_block) {
    for (;;) {
        Worker *holder = nullptr;
        std::vector<Worker *> unknown;  // live, and their next file not known yet
        for (Worker &w : run.workers) {
            read_head(w, e.seq);
            if (w.head == static_cast<long>(e.seq)) holder = &w;
            if (w.head == -1 && worker_alive(w)) unknown.push_back(&w);
            if (!worker_alive(w) && w.pid > 0 && w.head != static_cast<long>(e.seq)) worker_ended(w);
        }
        if (holder == nullptr) {
            // Taken by a worker that died before it said so, or no worker left to take it: the
            // parent searches it. (With no worker waiting for its next file, e can only have
            // been taken by one that died.)
            const Lost lost = job_lost(e);
            if (lost == Lost::NEWS) continue;
            if (lost == Lost::YES || unknown.empty()) {
                if (!any_worker_alive()) go_serial();
                search_in_parent(e);
                return Step::DONE;
            }
            if (!wait_for(unknown, may_block)) return Step::WAIT;
            continue;
        }
        Worker &w = *holder;
        Progress &p = run.progress;
        if (!p.started) {
            p.started = true;
            p.holding = LIMITOUTPUT > 0 && num_of_matched > 0;
        }
        FrameHeader h;
        const char *data;
        while (next_frame(w, &h, &data)) {
            w.begin += sizeof h + h.length;
            if (h.kind == FRAME_ONCE) {
                w.once_only = true;
                continue;
            }
            if (h.kind == FRAME_PIPED) {
                PipedOutput piped{};
                std::memcpy(&piped, data, h.length < sizeof piped ? h.length : sizeof piped);
                std::string bytes;
                if (p.holding) {
                    p.held_bytes += piped.length;
                    if (p.held_bytes > HOLD_MAX) {
                        go_serial();
                        search_in_parent(e);
                        return Step::DONE;
                    }
                }
                p.wrote = p.wrote || !p.holding;
                if (!move_piped(w, piped.length, !p.holding, &bytes)) {
                    // Its bytes are not all there: the worker is taken for dead.
                    if (w.pid > 0) kill(w.pid, SIGKILL);
                    w.eof = true;
                    worker_died(e, w);
                    return Step::DONE;
                }
                if (run.failed) return Step::DONE;
                if (p.holding) {
                    p.held.emplace_back(FRAME_OUT, std::move(bytes));
                } else {
                    p.last_byte = piped.last_byte;
                    if (!run.unflushed) {
                        run.unflushed = true;
                        run.unflushed_since = monotonic_ns();
                    }
                }
                continue;
            }
            if (h.kind == FRAME_END) {
                FileEnd end{};
                std::memcpy(&end, data, h.length < sizeof end ? h.length : sizeof end);
                w.head = -1;
                w.once_only = false;
                if (end.left_to_parent) {
                    run.progress = Progress();
                    search_in_parent(e);
                    return Step::DONE;
                }
                if (p.holding) {
                    if (end.records > LIMITOUTPUT - num_of_matched) {
                        // Past the record limit: the parent searches it with the run's count.
                        go_serial();
                        search_in_parent(e);
                        return Step::DONE;
                    }
                    for (auto &piece : p.held) apply_frame(piece.first, piece.second.data(), piece.second.size());
                    if (run.failed) return Step::DONE;
                }
                finish_file(end);
                return Step::DONE;
            }
            if (p.holding) {
                p.held_bytes += h.length;
                if (p.held_bytes > HOLD_MAX) {
                    go_serial();
                    search_in_parent(e);
                    return Step::DONE;
                }
                p.held.emplace_back(h.kind, std::string(data, h.length));
            } else {
                apply_frame(h.kind, data, h.length);
                if (run.failed) return Step::DONE;
            }
        }
        if (!worker_alive(w)) {
            worker_died(e, w);
            return Step::DONE;
        }
        if (!wait_for({&w}, may_block)) return Step::WAIT;
    }
}

size_t files_not_dispatched() {
    size_t n = 0;
    for (const Event &e : run.events)
        if (e.kind == Event::FILE && !e.dispatched) n++;
    return n;
}

void end_batch(Event &e) {
    if (NOMATCH && BESTMATCH) {
        // The passes run here, and may change the error count for the files after this batch.
        go_serial();
        std::vector<char *> names;
        if (run.list) {
            names.assign(run.list, run.list + e.batch_size);
        } else {
            std::string &batch = run.walk_names.front();
            for (size_t at = 0; at < batch.size(); at += std::strlen(&batch[at]) + 1) names.push_back(&batch[at]);
        }
        const int saved = Numfiles;
        Numfiles = e.batch_size;
        int r = best_match(names.data());
        Numfiles = saved;
        if (r == -1) {
            run.failed = true;
            return;
        }
    }
    int r = end_of_search();
    if (r == -1) run.failed = true;
    check_output();
    if (run.limit_hit) run.finished = true;
}

void pop_event() {
    const Event &e = run.events.front();
    if (e.kind == Event::BATCH_END && e.walk_batch) run.walk_names.pop_front();
    run.events.pop_front();
}

// Writes the events in order as far as they are ready. With more than `keep` events waiting the
// parent waits for the workers; with fewer it returns as soon as the next event must wait.
void pump(size_t keep) {
    while (!run.events.empty()) {
        write_jobs(false);
        Event &e = run.events.front();
        if (run.finished || run.failed) {
            pop_event();
            continue;
        }
        switch (e.kind) {
            case Event::MESSAGE:
                std::fwrite(e.text.data(), 1, e.text.size(), stderr);
                if (e.run_failed) note_run_failure();
                break;
            case Event::BATCH_BEGIN:
                if (e.file_names) {
                    if (e.batch_size > 1 && !NOFILENAME) FNAME = 1;
                    if (check_option_conflicts() == -1) run.failed = true;
                }
                break;
            case Event::FILE:
                if (run.limit_hit) break;
                if (!e.dispatched) {
                    if (run.workers.empty() && !run.serial_only) {
                        const size_t waiting = files_not_dispatched();
                        if (waiting >= 2) {
                            int count = wanted_workers();
                            if (run.walk_done && waiting < static_cast<size_t>(count)) count = static_cast<int>(waiting);
                            if (start_workers(count)) {
                                for (Event &f : run.events)
                                    if (f.kind == Event::FILE && !f.dispatched) dispatch(f);
                                continue;
                            }
                            run.serial_only = true;
                        } else if (!run.walk_done) {
                            return;  // one file so far: it may stay the only one
                        }
                    }
                    search_in_parent(e);
                    break;
                }
                if (take_file(e, run.events.size() > keep) == Step::WAIT) return;
                break;
            case Event::BATCH_END:
                end_batch(e);
                break;
        }
        pop_event();
    }
}

void queue_file(Event &&f) {
    run.events.push_back(std::move(f));
    Event &e = run.events.back();
    if (!run.workers.empty() && !run.serial_only && !run.limit_hit && !run.finished && !run.failed) dispatch(e);
}

// A batch of the walk, as exec would search it: its checks, its files, its end.
void queue_walk_batch(const char *names, size_t length) {
    // The walker ends each name with a NUL; the batch keeps one more, so that the last name ends
    // even in a frame that does not.
    run.walk_names.emplace_back(names, length);
    std::string &batch = run.walk_names.back();
    int n = 0;
    for (size_t at = 0; at < length; at += std::strlen(&batch[at]) + 1) n++;
    if (n > 1 && !NOFILENAME) run.queued_file_names = true;
    Event begin(Event::BATCH_BEGIN);
    begin.batch_size = n;
    begin.file_names = true;
    run.events.push_back(std::move(begin));
    int i = 0;
    for (size_t at = 0; at < length; i++) {
        Event f(Event::FILE);
        f.name = &batch[at];
        f.name_length = std::strlen(f.name);
        f.index = i;
        f.file_names = run.queued_file_names;
        at += f.name_length + 1;
        queue_file(std::move(f));
    }
    Event end(Event::BATCH_END);
    end.batch_size = n;
    end.walk_batch = true;
    run.events.push_back(std::move(end));
}

// The walker's end: reaped, and its status if it did not end by itself.
int reap_walker(bool kill_it) {
    Walker &w = run.walker;
    int status = -1;
    if (w.pid > 0) {
        if (kill_it) kill(w.pid, SIGKILL);
        pid_t r;
        while ((r = waitpid(w.pid, &status, 0)) < 0 && errno == EINTR) {
        }
        if (r != w.pid) status = -1;
        w.pid = -1;
    }
    if (w.fd >= 0) close(w.fd);
    w.fd = -1;
    return status;
}

// Takes in the walker's frames as events, while fewer than WALK_AHEAD wait.
void take_walk_events() {
    Walker &w = run.walker;
    FrameHeader h;
    const char *data;
    while (!run.walk_done && run.events.size() < WALK_AHEAD && next_walk_frame(&h, &data)) {
        w.begin += sizeof h + h.length;
        if (h.kind == WALK_MESSAGE) {
            Event m(Event::MESSAGE);
            m.text.assign(data, h.length);
            run.events.push_back(std::move(m));
        } else if (h.kind == WALK_NAMES) {
            run.walk_batch_begun.append(data, h.length);
        } else if (h.kind == WALK_BATCH) {
            if (run.walk_batch_begun.empty()) {
                queue_walk_batch(data, h.length);
            } else {
                run.walk_batch_begun.append(data, h.length);
                queue_walk_batch(run.walk_batch_begun.data(), run.walk_batch_begun.size());
                run.walk_batch_begun.clear();
            }
        } else if (h.kind == WALK_RUN_FAILED) {
            Event m(Event::MESSAGE);
            m.run_failed = true;
            run.events.push_back(std::move(m));
        } else {
            // The walk failed (out of memory, said in its messages) or is done.
            if (h.kind == WALK_FAILED) run.result = -1;
            run.walk_done = true;
        }
    }
    if (!run.walk_done && w.eof && !next_walk_frame(&h, &data)) {
        // Ended before it said so: what it found is searched and the run ends with -1.
        const int status = reap_walker(false);
        Event m(Event::MESSAGE);
        char text[400];
        if (status != -1 && WIFSIGNALED(status))
            std::snprintf(text, sizeof text, "%s: the walk ended by signal %d\n", Progname, WTERMSIG(status));
        else
            std::snprintf(text, sizeof text, "%s: the walk ended unexpectedly\n", Progname);
        m.text = text;
        run.events.push_back(std::move(m));
        run.result = -1;
        run.walk_done = true;
    }
}

// Waits until the walker sends more (or ends), flushing the output when that takes a while.
void wait_for_walker() {
    write_jobs(true);
    pollfd fd{run.walker.fd, POLLIN, 0};
    int r;
    do {
        r = poll(&fd, 1, FLUSH_AFTER_MS);
    } while (r < 0 && errno == EINTR);
    if (r == 0) {
        if (!flush_output()) return;
        do {
            r = poll(&fd, 1, -1);
        } while (r < 0 && errno == EINTR);
    }
    fill_from_walker();
}

void end_run() {
    stop_workers();
    reap_walker(true);
    flush_output();
    run.events.clear();
    run.walk_names.clear();
    run.active = false;
    run.list = nullptr;
}

}  // namespace

void allow_worker_processes() { worker_processes_allowed = true; }

bool parallel_search_wanted(int files) { return files >= 2 && !run.active && workers_allowed(); }

int parallel_search_list(char **files, int n) {
    run = Run();
    run.active = true;
    run.walk_done = true;
    run.flush_each_file = same_file_as_stderr();
    run.list = files;
    Event begin(Event::BATCH_BEGIN);
    begin.batch_size = n;
    run.events.push_back(std::move(begin));
    for (int i = 0; i < n; i++) {
        Event f(Event::FILE);
        f.index = i;
        f.list_index = i;
        f.file_names = FNAME;
        queue_file(std::move(f));
    }
    Event end(Event::BATCH_END);
    end.batch_size = n;
    run.events.push_back(std::move(end));
    pump(0);
    const bool failed = run.failed;
    const int result = run.result;
    end_run();
    if (failed || result == -1) return -1;
    return num_of_matched;
}

WalkSide parallel_walk_begin() {
    run = Run();
    if (!workers_allowed()) return WalkSide::SERIAL;
    Room room = new_room();
    int p[2];
    // The pipe keeps its default size: the walker's batches are small and the parent takes them
    // in as they come, so more room would only let it run further ahead of the search.
    if (!room || pipe2(p, O_CLOEXEC) != 0) return WalkSide::SERIAL;
    // Buffered output of this process is written now, not again by the walker.
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        close(p[0]);
        close(p[1]);
        return WalkSide::SERIAL;
    }
    if (pid == 0) {
        close(p[0]);
        (void)room.release();  // not in this process (see add_workers)
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        signal(SIGPIPE, SIG_DFL);
        in_walker = true;
        worker_out_fd = p[1];
        walk_capture = open_memstream(&walk_capture_text, &walk_capture_size);
        if (walk_capture == nullptr) _exit(1);  // the parent reports the walk's end
        stderr = walk_capture;
        start_listing_threads(WALK_LISTING_THREADS, MAXPATHNAME);
        return WalkSide::WALKER;
    }
    close(p[1]);
    fcntl(p[0], F_SETFL, fcntl(p[0], F_GETFL) | O_NONBLOCK);
    run.active = true;
    run.flush_each_file = same_file_as_stderr();
    run.queued_file_names = FNAME;
    run.walker.pid = pid;
    run.walker.fd = p[0];
    run.walker.buf = std::move(room);
    return WalkSide::PARENT;
}

bool parallel_walk_active() { return in_walker; }

int parallel_walk_batch(char **files, int n) {
    walker_send_batch(files, n);
    return 0;
}

void parallel_walk_end(bool failed) { walker_end(failed); }

int parallel_walk_search() {
    for (;;) {
        take_walk_events();
        if (run.walk_done || run.finished || run.failed) break;
        pump(0);
        if (run.finished || run.failed) break;
        // pump returned for more of the walk: it came already, or it is waited for here.
        if (!run.walker.news && run.events.size() < WALK_AHEAD) wait_for_walker();
        run.walker.news = false;
    }
    run.walk_done = true;
    pump(0);
    const bool failed = run.failed || run.result == -1;
    end_run();
    return failed ? -1 : 0;
}
