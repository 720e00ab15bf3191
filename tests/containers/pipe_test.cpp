/*
 * Exercises two-sided pipes from creation to release: what one side sends, the other receives,
 * with blocking, short counts and broken states checked from host threads. Waits on a broken pipe
 * end at a periodic state check, so those tests hold a ManualClock and move it on, mostly through
 * drive(). Further tests attach a side to an event loop, copy up to a terminator and use a pipe as
 * a thread's standard streams. The death tests at the end show the order of calls that the
 * attachment needs: attach once, then set callbacks, and detach before the side is freed.
 */
#include "kivo_loop_thread.h"
#include "kivo_test.h"

#include <pipe.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

using kivo_test::LoopThread;
using kivo_test::ManualClock;

namespace {

/* A pipe's waits look at its state every 100 ticks. */
constexpr uint32_t kStateCheckPeriod = 100;

/* Runs `body` in a host thread and moves the test clock on whenever that
 * thread waits, until it is done: a wait on a broken pipe then ends. */
template <class Body>
void drive(ManualClock& clock, Body body) {
    std::atomic<KivoThreadId> id{nullptr};
    std::atomic<bool> done{false};
    std::atomic<bool> may_exit{false};
    std::thread thread([&] {
        id = kivo_thread_get_current_id();
        body();
        done = true;
        // The thread's kernel record goes with it: stay while it is watched.
        while(!may_exit) std::this_thread::yield();
    });
    // The id is published by the new thread itself, and the loop below needs it to see whether
    // that thread is waiting.
    ASSERT_TRUE(kivo_test::wait_until([&] { return id.load() != nullptr; }));
    while(!done) {
        // Moves the clock by one check period only while the body is blocked. The second look at
        // done covers a body that finished during the wait. If the thread is still busy after 50
        // ms, the loop just tries again without touching the clock.
        if(kivo_test::wait_blocked(id, 50) && !done) clock.advance(kStateCheckPeriod);
    }
    may_exit = true;
    thread.join();
}

// Blocks until `length` bytes have arrived or the pipe is broken, then cuts the string to the
// count really received. A text shorter than asked for therefore means that the other side has
// gone.
std::string receive_text(PipeSide* side, size_t length) {
    std::string text(length, '\0');
    text.resize(pipe_receive(side, text.data(), length));
    return text;
}

} // namespace

TEST(Pipe, BothDirections) {
    // The first pair describes Alice's receive buffer and the second Bob's. The space a side
    // reports is what it can send, so it is the size of the other side's buffer.
    PipeSideBundle pipe = pipe_alloc_ex({16, 1}, {8, 1});
    EXPECT_EQ(pipe_state(pipe.alices_side), PipeStateOpen);
    EXPECT_EQ(pipe_spaces_available(pipe.alices_side), 8u); // Bob's buffer
    EXPECT_EQ(pipe_spaces_available(pipe.bobs_side), 16u);  // Alice's buffer

    EXPECT_EQ(pipe_send(pipe.alices_side, "hello", 5), 5u);
    EXPECT_EQ(pipe_bytes_available(pipe.bobs_side), 5u);
    EXPECT_EQ(pipe_bytes_available(pipe.alices_side), 0u);
    EXPECT_EQ(receive_text(pipe.bobs_side, 5), "hello");

    EXPECT_EQ(pipe_send(pipe.bobs_side, "world!", 6), 6u);
    EXPECT_EQ(receive_text(pipe.alices_side, 6), "world!");
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

/* A writer larger than the buffer goes on as the reader makes room. */
TEST(Pipe, SendLargerThanTheBuffer) {
    PipeSideBundle pipe = pipe_alloc(4, 1);
    const std::string text = "0123456789abcdef";
    // Sixteen bytes go through a buffer of four, so writer and reader have to run at the same
    // time: in a single thread the send would block with nobody to make room.
    std::thread writer([&] { EXPECT_EQ(pipe_send(pipe.alices_side, text.data(), text.size()), text.size()); });
    EXPECT_EQ(receive_text(pipe.bobs_side, text.size()), text);
    writer.join();
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

/* Either side going away breaks the pipe for the other: a reader gets what
 * was sent before, a writer stops once the buffer is full. */
class PipeBroken : public testing::TestWithParam<bool> {};

TEST_P(PipeBroken, ShortCountsOnTheRemainingSide) {
    ManualClock clock;
    PipeSideBundle pipe = pipe_alloc(4, 1);
    bool alice_goes = GetParam();
    PipeSide* leaving = alice_goes ? pipe.alices_side : pipe.bobs_side;
    PipeSide* staying = alice_goes ? pipe.bobs_side : pipe.alices_side;

    // Exactly fills the four-byte buffer, so this send does not block although nobody is reading
    // yet.
    EXPECT_EQ(pipe_send(leaving, "abcd", 4), 4u);
    pipe_free(leaving);
    EXPECT_EQ(pipe_state(staying), PipeStateBroken);

    std::string received;
    // Asks for 10 bytes where 4 are left. The receive takes those and waits for more, until a
    // state check finds the pipe broken and it returns 4.
    drive(clock, [&] { received = receive_text(staying, 10); });
    EXPECT_EQ(received, "abcd");

    size_t sent = 0;
    // The buffer is empty again and outlives the side that read from it: four of the six bytes
    // still fit, then the writer waits for room until a state check ends the send with a count of
    // 4.
    drive(clock, [&] { sent = pipe_send(staying, "123456", 6); });
    EXPECT_EQ(sent, 4u);
    pipe_free(staying);
}

// Both values of the flag run as tests of their own, named after the side that is freed first.
INSTANTIATE_TEST_SUITE_P(
    FirstFreed,
    PipeBroken,
    testing::Bool(),
    [](const testing::TestParamInfo<bool>& info) { return std::string(info.param ? "Alice" : "Bob"); });

/* A reader blocked before the other side leaves returns what arrived. */
TEST(Pipe, BlockedReaderReleasedWhenTheOtherSideLeaves) {
    ManualClock clock;
    PipeSideBundle pipe = pipe_alloc(16, 1);
    std::atomic<KivoThreadId> reader_id{nullptr};
    std::string received;
    std::thread reader([&] {
        reader_id = kivo_thread_get_current_id();
        received = receive_text(pipe.bobs_side, 10);
    });
    ASSERT_TRUE(kivo_test::wait_until([&] { return reader_id.load() != nullptr; }));
    // The reader has to be waiting before anything is sent, or the test would not cover a wait
    // that was already under way.
    ASSERT_TRUE(kivo_test::wait_blocked(reader_id));
    EXPECT_EQ(pipe_send(pipe.alices_side, "data", 4), 4u);
    // Taken by the reader, which waits again for the rest.
    ASSERT_TRUE(kivo_test::wait_until([&] { return pipe_bytes_available(pipe.bobs_side) == 0; }));
    ASSERT_TRUE(kivo_test::wait_blocked(reader_id));
    pipe_free(pipe.alices_side);
    // The reader is in the middle of a wait for 10 bytes with 4 received. One check period later
    // it looks at the pipe's state, finds it broken and returns the 4.
    clock.advance(kStateCheckPeriod);
    reader.join();
    EXPECT_EQ(received, "data");
    pipe_free(pipe.bobs_side);
}

TEST(Pipe, FreeingBothSidesInEitherOrderReleasesEverything) {
    for(bool alice_first : {true, false}) {
        // Measured anew in each round, so that each order of freeing is compared with its own
        // starting point.
        size_t free_before = memmgr_get_free_heap();
        PipeSideBundle pipe = pipe_alloc(1024, 1);
        // Both directions' buffers count against the firmware heap.
        EXPECT_GE(free_before - memmgr_get_free_heap(), 2u * 1024u);
        pipe_free(alice_first ? pipe.alices_side : pipe.bobs_side);
        pipe_free(alice_first ? pipe.bobs_side : pipe.alices_side);
        // The first free must leave what the remaining side still uses, and the second must return
        // all of it, whichever side comes last.
        EXPECT_EQ(memmgr_get_free_heap(), free_before) << (alice_first ? "Alice first" : "Bob first");
    }
}

/* ---- event loop attachment ---- */

namespace {

// Filled by callbacks on the loop's thread and read by the test only after settle(), so it needs
// no lock.
struct SideEvents {
    std::string data;
    int broken = 0;
    bool detach_when_broken = false;
};

void on_data(PipeSide* side, void* context) {
    auto* events = static_cast<SideEvents*>(context);
    char buffer[8];
    // Takes no more than is there, since asking for more would block the loop's thread. With 8
    // bytes per call, the 12 sent need at least two calls: what is left over makes the loop call
    // again.
    size_t length = pipe_bytes_available(side);
    length = length < sizeof(buffer) ? length : sizeof(buffer);
    events->data.append(buffer, pipe_receive(side, buffer, length));
}

void on_broken(PipeSide* side, void* context) {
    auto* events = static_cast<SideEvents*>(context);
    events->broken++;
    // Detaching from within the side's own callback has to work. It also stops further calls for a
    // pipe that stays broken.
    if(events->detach_when_broken) pipe_detach_from_event_loop(side);
}

struct BrokenCase {
    const char* name;
    bool alice_in_loop;
    // Passed for the broken callback only; the data callback is set with 0 in both cases.
    KivoEventLoopEvent flags;
    bool detach_when_broken;
};

class PipeInEventLoop : public testing::TestWithParam<BrokenCase> {};

} // namespace

TEST_P(PipeInEventLoop, DataAndBrokenCallbacks) {
    const BrokenCase& param = GetParam();
    LoopThread loop_thread;
    PipeSideBundle pipe = pipe_alloc(16, 1);
    PipeSide* attached = param.alice_in_loop ? pipe.alices_side : pipe.bobs_side;
    PipeSide* peer = param.alice_in_loop ? pipe.bobs_side : pipe.alices_side;
    SideEvents events;
    events.detach_when_broken = param.detach_when_broken;
    // Runs on the loop's own thread. The side is attached first, because setting a callback on an
    // unattached side is a check failure.
    loop_thread.call([&] {
        pipe_attach_to_event_loop(attached, loop_thread.loop());
        pipe_set_callback_context(attached, &events);
        pipe_set_data_arrived_callback(attached, on_data, static_cast<KivoEventLoopEvent>(0));
        pipe_set_broken_callback(attached, on_broken, param.flags);
    });

    EXPECT_EQ(pipe_send(peer, "0123456789ab", 12), 12u);
    loop_thread.settle();
    EXPECT_EQ(events.data, "0123456789ab");
    EXPECT_EQ(events.broken, 0);

    pipe_free(peer);
    loop_thread.settle();
    // Broken is a lasting state, yet one call is expected: in one case because the callback fires
    // on the edge only, in the other because it detaches the side.
    EXPECT_EQ(events.broken, 1);
    EXPECT_EQ(pipe_state(attached), PipeStateBroken);

    // A side must be detached before it is freed, and detaching one that is not attached is a
    // check failure. So this is done only where the callback has not done it already.
    if(!param.detach_when_broken) loop_thread.call([&] { pipe_detach_from_event_loop(attached); });
    pipe_free(attached);
}

INSTANTIATE_TEST_SUITE_P(
    Sides,
    PipeInEventLoop,
    testing::Values(
        BrokenCase{"AliceEdge", true, KivoEventLoopEventFlagEdge, false},
        BrokenCase{"BobDetachesInCallback", false, static_cast<KivoEventLoopEvent>(0), true}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

/* ---- copying up to a terminator ---- */

TEST(Pipe, CopyUntilTerminator) {
    PipeSideBundle source = pipe_alloc(32, 1);
    PipeSideBundle dest = pipe_alloc(32, 1);
    const char input[] = "ab\rc\r\nrest";
    // The size less one leaves out the literal's closing NUL and sends 10 bytes.
    ASSERT_EQ(pipe_send(source.alices_side, input, sizeof(input) - 1), sizeof(input) - 1);

    // The first "\r" may begin the terminator and is held back; the "c" after it shows that it
    // does not, so both are copied. The full "\r\n" is taken from the source but not written, and
    // "rest" stays unread.
    EXPECT_TRUE(pipe_copy_until(source.bobs_side, dest.alices_side, "\r\n"));
    EXPECT_EQ(receive_text(dest.bobs_side, pipe_bytes_available(dest.bobs_side)), "ab\rc");
    EXPECT_EQ(receive_text(source.bobs_side, pipe_bytes_available(source.bobs_side)), "rest");

    // A held-back first byte of the terminator that starts the match again.
    ASSERT_EQ(pipe_send(source.alices_side, "x\r\r\nz", 5), 5u);
    // Without a destination the bytes are discarded. The second "\r" breaks the first match but
    // begins a new one, which "\n" completes, so "z" is the next byte to read.
    EXPECT_TRUE(pipe_copy_until(source.bobs_side, nullptr, "\r\n"));
    EXPECT_EQ(receive_text(source.bobs_side, 1), "z");

    pipe_free(source.alices_side);
    pipe_free(source.bobs_side);
    pipe_free(dest.alices_side);
    pipe_free(dest.bobs_side);
}

TEST(Pipe, CopyUntilStopsWhenTheSourceBreaks) {
    ManualClock clock;
    PipeSideBundle source = pipe_alloc(32, 1);
    PipeSideBundle dest = pipe_alloc(32, 1);
    ASSERT_EQ(pipe_send(source.alices_side, "partial\r", 8), 8u);
    pipe_free(source.alices_side);
    bool found = true;
    // The last "\r" is held back while the copy waits for a "\n". When the source turns out to be
    // broken, the copy returns false and the held byte is not passed on, so the destination has
    // "partial" alone.
    drive(clock, [&] { found = pipe_copy_until(source.bobs_side, dest.alices_side, "\r\n"); });
    EXPECT_FALSE(found);
    EXPECT_EQ(receive_text(dest.bobs_side, pipe_bytes_available(dest.bobs_side)), "partial");
    pipe_free(source.bobs_side);
    pipe_free(dest.alices_side);
    pipe_free(dest.bobs_side);
}

/* ---- a thread's standard streams ---- */

namespace {

int32_t stdio_body(void* context) {
    pipe_install_as_stdio(static_cast<PipeSide*>(context));
    kivo_printf("hello %d\n", 42);
    // One byte more than is read and zeroed, so the four characters form a terminated string for
    // the "%s" below.
    char input[5] = {};
    // A pipe reader waits for the full count, whatever the timeout.
    size_t got = kivo_thread_stdin_read(input, 4, 0);
    kivo_printf("got %zu %s\n", got, input);
    return 0;
}

} // namespace

TEST(Pipe, ThreadStandardStreams) {
    PipeSideBundle pipe = pipe_alloc(64, 1);
    KivoThread* thread = kivo_thread_alloc_ex("PipeStdio", 4096, stdio_body, pipe.alices_side);
    kivo_thread_start(thread); // returns once the thread waits for input
    EXPECT_EQ(receive_text(pipe.bobs_side, 9), "hello 42\n");
    // The input comes in two halves. The thread's read returns once, with all four bytes, even
    // though it was given a timeout of 0.
    ASSERT_EQ(pipe_send(pipe.bobs_side, "ab", 2), 2u);
    ASSERT_EQ(pipe_send(pipe.bobs_side, "cd", 2), 2u);
    EXPECT_EQ(receive_text(pipe.bobs_side, 11), "got 4 abcd\n");
    // The thread's streams run over Alice's side, so it has to be finished before that side is
    // freed.
    kivo_thread_join(thread);
    kivo_thread_free(thread);
    pipe_free(pipe.alices_side);
    pipe_free(pipe.bobs_side);
}

/* ---- misuse ---- */

TEST(PipeDeathTest, MisuseIsACheckFailure) {
    // Freeing a side that is still attached to a loop fails. Each of these statements runs in a
    // child process, so the pipes and loops it leaves behind do not reach the other tests.
    EXPECT_DEATH(
        {
            PipeSideBundle pipe = pipe_alloc(8, 1);
            pipe_attach_to_event_loop(pipe.alices_side, kivo_event_loop_alloc());
            pipe_free(pipe.alices_side);
        },
        "kivo_check failed");
    EXPECT_DEATH(
        {
            PipeSideBundle pipe = pipe_alloc(8, 1);
            KivoEventLoop* loop = kivo_event_loop_alloc();
            pipe_attach_to_event_loop(pipe.alices_side, loop);
            pipe_attach_to_event_loop(pipe.alices_side, loop);
        },
        "kivo_check failed");
    EXPECT_DEATH(pipe_detach_from_event_loop(pipe_alloc(8, 1).alices_side), "kivo_check failed");
    EXPECT_DEATH(
        pipe_set_data_arrived_callback(pipe_alloc(8, 1).alices_side, on_data, static_cast<KivoEventLoopEvent>(0)),
        "kivo_check failed");
    // The last argument takes flags such as the edge flag used above. An event direction like
    // KivoEventLoopEventIn is refused, even on a side that is properly attached.
    EXPECT_DEATH(
        {
            PipeSideBundle pipe = pipe_alloc(8, 1);
            pipe_attach_to_event_loop(pipe.alices_side, kivo_event_loop_alloc());
            pipe_set_broken_callback(pipe.alices_side, on_broken, KivoEventLoopEventIn);
        },
        "kivo_check failed");
}
