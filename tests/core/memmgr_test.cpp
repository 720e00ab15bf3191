/*
 * Checks the firmware heap and its pool through their own figures: free bytes, largest free block,
 * pool space and per-thread balance. Most tests take a figure first, allocate and free, then
 * compare, so other threads allocating in between would disturb the exact comparisons. Contract
 * violations are run as death tests, because they stop the process instead of returning an error.
 */
#include "kivo_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(Memmgr, ZeroFilledAlignedAndAccounted) {
    size_t total = memmgr_get_total_heap();
    size_t before = memmgr_get_free_heap();
    EXPECT_GT(total, before);
    auto* a = static_cast<uint8_t*>(kivo_malloc(13));
    // Dirties the block, so zeros in the next allocation show that it was cleared and not merely
    // never written.
    memset(a, 0xAB, 13);
    kivo_free(a);
    // The same block comes back zeroed.
    auto* b = static_cast<uint8_t*>(kivo_malloc(13));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
    for(int i = 0; i < 13; i++) EXPECT_EQ(b[i], 0) << i;
    EXPECT_LT(memmgr_get_free_heap(), before);
    EXPECT_LE(memmgr_get_minimum_free_heap(), memmgr_get_free_heap());
    kivo_free(b);
    EXPECT_EQ(memmgr_get_free_heap(), before);
}

TEST(Memmgr, FreeBlocksMergeBackIntoOne) {
    size_t largest = memmgr_heap_get_max_free_block();
    void* blocks[8];
    for(auto& block : blocks) block = kivo_malloc(1000);
    // Free in an order that leaves holes, then fill them in.
    for(int i = 0; i < 8; i += 2) kivo_free(blocks[i]);
    // Blocks 0, 2, 4 and 6 are now holes separated by blocks still held. Freeing 1, 3, 5 and 7
    // next makes each one join with free neighbours on both sides, until the original largest
    // block is back.
    EXPECT_LT(memmgr_heap_get_max_free_block(), largest);
    for(int i = 1; i < 8; i += 2) kivo_free(blocks[i]);
    EXPECT_EQ(memmgr_heap_get_max_free_block(), largest);
}

TEST(Memmgr, ReallocCallocStrdup) {
    auto* p = static_cast<char*>(kivo_malloc(4));
    // Four bytes, so the terminator is copied too and the string check after growing is valid.
    memcpy(p, "abc", 4);
    p = static_cast<char*>(kivo_realloc(p, 64));
    EXPECT_STREQ(p, "abc");
    // Growing also zeroes the added tail, up to the last of the 64 bytes.
    EXPECT_EQ(p[63], 0);
    p = static_cast<char*>(kivo_realloc(p, 2));
    // Two bytes keep 'a' and 'b' but not the terminator, so `p` can no longer be compared as a
    // string.
    EXPECT_EQ(p[0], 'a');
    // Size zero returns null, so `p` must not be used or freed after this.
    EXPECT_EQ(kivo_realloc(p, 0), nullptr);
    auto* array = static_cast<uint32_t*>(kivo_calloc(10, sizeof(uint32_t)));
    EXPECT_EQ(array[9], 0u);
    kivo_free(array);
    char* copy = kivo_strdup("plumo");
    EXPECT_STREQ(copy, "plumo");
    kivo_free(copy);
}

TEST(Memmgr, PoolFallsBackToHeap) {
    size_t pool_free = memmgr_pool_get_free();
    auto* small = static_cast<uint8_t*>(memmgr_alloc_from_pool(64));
    EXPECT_EQ(memmgr_pool_get_free(), pool_free - 64);
    for(int i = 0; i < 64; i++) ASSERT_EQ(small[i], 0) << "pool memory is zero-filled like any allocation";
    size_t heap_free = memmgr_get_free_heap();
    // Larger than the pool was even before `small` was taken, so the request has to be served by
    // the heap.
    void* big = memmgr_alloc_from_pool(pool_free + 1024);
    EXPECT_LT(memmgr_get_free_heap(), heap_free);
    EXPECT_NE(small, nullptr);
    kivo_free(big);
}

TEST(Memmgr, FreeBlockListingShowsEveryBlock) {
    // Holes between kept blocks: far more free blocks than a fixed table holds.
    constexpr int kBlocks = 300;
    void* blocks[kBlocks];
    for(auto& block : blocks) block = kivo_malloc(24);
    // Frees 150 of the 300 blocks. Each hole lies between kept blocks, so the holes can't merge
    // and should be listed one by one.
    for(int i = 0; i < kBlocks; i += 2) kivo_free(blocks[i]);
    // Static so that the captureless stdout callback can reach it. It therefore survives a
    // repeated run of the test and has to be cleared first.
    static std::string listing;
    listing.clear();
    kivo_test::run_in_thread([]() -> int32_t {
        kivo_thread_set_stdout_callback([](const char* data, size_t size, void*) { listing.append(data, size); }, nullptr);
        memmgr_heap_printf_free_blocks();
        return 0;
    });
    size_t lines = 0;
    for(size_t at = listing.find("A 0x"); at != std::string::npos; at = listing.find("A 0x", at + 1)) lines++;
    // The listing thread's own allocations may fill a few of the holes.
    EXPECT_GT(lines, static_cast<size_t>(kBlocks / 2 - 20));
    for(int i = 1; i < kBlocks; i += 2) kivo_free(blocks[i]);
}

TEST(Memmgr, ThreadTraceCountsLiveBlocksOnly) {
    KivoThreadId self = kivo_thread_get_current_id();
    // SIZE_MAX marks a thread that is not traced, which keeps it distinct from a traced thread
    // holding 0 bytes.
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), SIZE_MAX);
    memmgr_heap_enable_thread_trace(self);
    void* kept = kivo_malloc(64);
    void* dropped = kivo_malloc(32);
    kivo_free(dropped);
    void* freed_elsewhere = kivo_malloc(16);
    // The balance is 80: the 32-byte block is already freed, and the requested sizes count without
    // any allocator overhead.
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 64u + 16u);
    kivo_test::run_in_thread([&]() -> int32_t {
        kivo_free(freed_elsewhere);
        return 0;
    });
    // A block is taken off the balance of the thread that allocated it, even when another thread
    // frees it: 80 - 16 = 64.
    EXPECT_EQ(memmgr_heap_get_thread_memory(self), 64u);
    memmgr_heap_disable_thread_trace(self);
    kivo_free(kept);
}

TEST(MemmgrDeathTest, ContractViolations) {
    EXPECT_DEATH(kivo_malloc(0), "malloc\\(0\\)");
    // Part of the heap is already in use, so a request for its total size can't be met.
    EXPECT_DEATH(kivo_malloc(memmgr_get_total_heap()), "out of memory");
    EXPECT_DEATH(
        {
            kivo_test::IsrScope isr;
            kivo_malloc(8);
        },
        "\\[ISR TestIRQ\\] memmgt in ISR");
    EXPECT_DEATH(kivo_strdup(nullptr), "kivo_check failed");
    // Tracing a thread that is already traced is a failed check, so enable and disable have to be
    // paired.
    EXPECT_DEATH(
        {
            memmgr_heap_enable_thread_trace(kivo_thread_get_current_id());
            memmgr_heap_enable_thread_trace(kivo_thread_get_current_id());
        },
        "kivo_check failed");
}

TEST(Memmgr, QueueAndStreamBufferStorageComesFromTheHeap) {
    // Their storage is charged to the firmware heap, so a leak shows in the
    // free figure and in a thread's balance.
    size_t before = memmgr_get_free_heap();
    KivoMessageQueue* queue = kivo_message_queue_alloc(100, 64);
    // 100 messages of 64 bytes need 6400 bytes; the bound is a minimum, which leaves room for
    // bookkeeping.
    EXPECT_GE(before - memmgr_get_free_heap(), 6400u);
    kivo_message_queue_free(queue);
    EXPECT_EQ(memmgr_get_free_heap(), before);

    KivoStreamBuffer* buffer = kivo_stream_buffer_alloc(4096, 1);
    EXPECT_GE(before - memmgr_get_free_heap(), 4096u);
    kivo_stream_buffer_free(buffer);
    EXPECT_EQ(memmgr_get_free_heap(), before);
}
