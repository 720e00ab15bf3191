/* The firmware heap: first fit over a free list kept in address order,
 * adjacent free blocks merged on free, an 8-byte header per block, and a
 * block split only when more than 16 bytes would remain. */
#include "memmgr.h"

#include "check.h"
#include "kivo_stdio.h"
#include "port.h"

#include <string.h>

#include <unordered_map>

namespace {

// Starts each block, used or free, with the payload right behind it. A block's offset plus its
// size is the offset of the next block in memory, which is how heap_free recognises neighbours.
struct Header {
    uint32_t size; // whole block, header included
    uint32_t magic;
};

// heap_free accepts only the used mark, so freeing a block that is already free stops at its
// check.
constexpr uint32_t kMagicUsed = 0xA110C8EDU;
constexpr uint32_t kMagicFree = 0xF4EEB10CU;
constexpr size_t kHeader = sizeof(Header);
constexpr size_t kAlign = 8;
constexpr size_t kMinSplit = 16;
// Ends the free list. Offset 0 cannot serve, since it is the heap's first block.
constexpr uint32_t kNone = 0xFFFFFFFFU;

static_assert(kHeader == 8, "block header must be 8 bytes");

struct Heap {
    bool ready = false;
    uint8_t* base = nullptr;
    size_t size = 0;
    uint32_t free_head = kNone; // offset of the first free block
    // Counts whole blocks with their headers, so a fresh heap reports its full region size.
    size_t free_bytes = 0;
    size_t min_free = 0;
    size_t allocations = 0; // blocks handed out since start
    uint8_t* pool = nullptr;
    size_t pool_size = 0;
    // Only grows: pool memory is handed out from the front and not taken back.
    size_t pool_used = 0;
    // Per-thread accounting: thread -> (block -> size). On the host these
    // containers use the host's heap; on the board their memory comes from
    // this heap itself, so the hooks skip the allocations made while they run.
    std::unordered_map<KivoThreadId, std::unordered_map<void*, size_t>> traces;
    uint32_t trace_nesting = 0;
};

// Never destroyed: threads may still allocate while the process exits.
Heap& g_heap = *new Heap;

// Holds the critical section for a scope, so early returns release it too. The section is
// recursive, which lets a map update under the lock allocate from this same heap.
struct Guard {
    Guard() { kivo_port_critical_enter(); }
    ~Guard() { kivo_port_critical_exit(); }
};

Header* at(uint32_t offset) {
    return reinterpret_cast<Header*>(g_heap.base + offset);
}

uint32_t offset_of(const Header* header) {
    return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(header) - g_heap.base);
}

// A free block keeps the offset of the next free block in the first four payload bytes. The link
// is meaningful only while the block is free; the caller's data overwrites it afterwards.
uint32_t& next_of(Header* header) {
    return *reinterpret_cast<uint32_t*>(header + 1);
}

// Leaves the header and the link readable, because list walks read them in free blocks. Only the
// rest of the payload is marked unusable.
void poison_free(Header* header) {
    kivo_port_poison(reinterpret_cast<uint8_t*>(header + 1) + sizeof(uint32_t), header->size - kHeader - sizeof(uint32_t));
}


// Sets the heap up on first use, as one free block spanning the region. Callers hold the Guard, so
// two threads cannot both do it.
void ensure_ready() {
    if(g_heap.ready) return;
    kivo_port_init();
    kivo_port_heap_region(&g_heap.base, &g_heap.size);
    kivo_port_pool_region(&g_heap.pool, &g_heap.pool_size);
    Header* first = at(0);
    first->size = static_cast<uint32_t>(g_heap.size);
    first->magic = kMagicFree;
    next_of(first) = kNone;
    poison_free(first);
    g_heap.free_head = 0;
    g_heap.free_bytes = g_heap.size;
    g_heap.min_free = g_heap.size;
    g_heap.ready = true;
}

/* Inside the heap's critical section, which nests. */
struct TraceNesting {
    TraceNesting() { g_heap.trace_nesting++; }
    ~TraceNesting() { g_heap.trace_nesting--; }
};

void trace_add(void* block, size_t size) {
    // The nesting test stops the recursion: on the board the insertion below allocates, which
    // leads back here.
    if(g_heap.traces.empty() || g_heap.trace_nesting) return;
    TraceNesting nesting;
    KivoThreadId id = kivo_port_task_current_or_null();
    auto it = g_heap.traces.find(id);
    if(it != g_heap.traces.end()) it->second[block] = size;
}

void trace_remove(void* block) {
    if(g_heap.trace_nesting) return;
    TraceNesting nesting;
    // A block freed by another thread no longer counts for its allocator.
    for(auto& [thread, blocks] : g_heap.traces) blocks.erase(block);
}

// Takes the first free block that is large enough, splits off the tail if it is worth keeping, and
// returns the zeroed payload.
void* heap_alloc(size_t size) {
    if(kivo_port_in_isr()) kivo_crash("memmgt in ISR");
    if(size == 0) kivo_crash("malloc(0)");
    // Keeps the rounding below from wrapping and the block size within the header's 32 bits.
    if(size > 0x7FFFFFF0U) kivo_crash("out of memory");
    // A request for 20 bytes rounds up to 24 and needs 32 with the header.
    size_t need = ((size + kAlign - 1) & ~(kAlign - 1)) + kHeader;
    if(need < kMinSplit) need = kMinSplit;
    Guard guard;
    ensure_ready();
    uint32_t prev = kNone;
    for(uint32_t cur = g_heap.free_head; cur != kNone; prev = cur, cur = next_of(at(cur))) {
        Header* block = at(cur);
        if(block->size < need) continue;
        // The whole payload is opened before the split, since the header of the remainder is
        // written inside it.
        kivo_port_unpoison(block + 1, block->size - kHeader);
        uint32_t next = next_of(block);
        // With 32 needed, a block of 56 leaves a free remainder of 24, but a block of 48 is handed
        // out whole, because the 16 left over do not exceed the limit.
        if(block->size - need > kMinSplit) {
            Header* rest = at(static_cast<uint32_t>(cur + need));
            rest->size = static_cast<uint32_t>(block->size - need);
            rest->magic = kMagicFree;
            next_of(rest) = next;
            poison_free(rest);
            next = offset_of(rest);
            block->size = static_cast<uint32_t>(need);
        }
        // The remainder takes the block's place in the list, which keeps the address order without
        // a new search.
        if(prev == kNone)
            g_heap.free_head = next;
        else
            next_of(at(prev)) = next;
        block->magic = kMagicUsed;
        g_heap.allocations++;
        // Subtracts the size actually taken, including any tail too small to split, so heap_free
        // can add the same number back.
        g_heap.free_bytes -= block->size;
        if(g_heap.free_bytes < g_heap.min_free) g_heap.min_free = g_heap.free_bytes;
        void* data = block + 1;
        memset(data, 0, block->size - kHeader);
        // Comes after the list and counters are settled, because recording the block may itself
        // allocate from this heap. The recorded size is the usable payload, not the size asked
        // for.
        trace_add(data, block->size - kHeader);
        return data;
    }
    kivo_crash("out of memory");
}

// The lowest possible payload lies one header above the base. Before the heap is set up nothing
// counts as inside.
bool in_heap(const void* ptr) {
    auto* p = static_cast<const uint8_t*>(ptr);
    return g_heap.ready && p >= g_heap.base + kHeader && p < g_heap.base + g_heap.size;
}

// Returns a block to the list at its place by address and joins it with free neighbours on both
// sides. Null is ignored, a pool pointer is accepted without effect, and a pointer outside both
// regions fails the check.
void heap_free(void* ptr) {
    if(!ptr) return;
    if(kivo_port_in_isr()) kivo_crash("memmgt in ISR");
    Guard guard;
    if(!in_heap(ptr)) {
        // Pool memory lives for the whole life of the system.
        auto* p = static_cast<uint8_t*>(ptr);
        kivo_check(g_heap.pool && p >= g_heap.pool && p < g_heap.pool + g_heap.pool_size);
        return;
    }
    Header* block = reinterpret_cast<Header*>(ptr) - 1;
    kivo_check(block->magic == kMagicUsed);
    // Done before the block or the list changes, since on the board erasing a record frees memory
    // through this same function.
    trace_remove(ptr);
    block->magic = kMagicFree;
    g_heap.free_bytes += block->size;
    uint32_t offset = offset_of(block);
    // Insert in address order, merging with the neighbours.
    uint32_t prev = kNone;
    uint32_t cur = g_heap.free_head;
    while(cur != kNone && cur < offset) {
        prev = cur;
        cur = next_of(at(cur));
    }
    next_of(block) = cur;
    // The upper neighbour is merged first, so that a merge with the lower one carries both.
    // Freeing 32 bytes at offset 64, between free blocks of 64 at 0 and 40 at 96, gives 72 at 64
    // and then 136 at 0.
    if(cur != kNone && offset + block->size == cur) {
        Header* after = at(cur);
        kivo_port_unpoison(after + 1, after->size - kHeader);
        block->size += after->size;
        next_of(block) = next_of(after);
        // This header now lies inside a larger block; clearing its mark keeps a stale pointer to
        // it from passing the check in heap_free.
        after->magic = 0;
    }
    if(prev != kNone) {
        Header* before = at(prev);
        if(prev + before->size == offset) {
            kivo_port_unpoison(before + 1, before->size - kHeader);
            before->size += block->size;
            next_of(before) = next_of(block);
            block->magic = 0;
            poison_free(before);
            return;
        }
        next_of(before) = offset;
    } else {
        g_heap.free_head = offset;
    }
    poison_free(block);
}

size_t block_payload(void* ptr) {
    if(!in_heap(ptr)) return 0;
    return (reinterpret_cast<Header*>(ptr) - 1)->size - kHeader;
}

} // namespace

extern "C" {

void* kivo_malloc(size_t size) {
    return heap_alloc(size);
}

void* kivo_calloc(size_t count, size_t size) {
    // Tests by division, as the product itself could wrap. A zero count or size gives a product of
    // 0 and crashes in heap_alloc.
    if(count && size > SIZE_MAX / count) kivo_crash("out of memory");
    return heap_alloc(count * size);
}

// Does not resize in place: the new block is taken while the old one is still held, so the heap
// must have room for both. Size 0 frees and returns null; a null pointer makes it a plain
// allocation.
void* kivo_realloc(void* ptr, size_t size) {
    if(size == 0) {
        heap_free(ptr);
        return nullptr;
    }
    void* fresh = heap_alloc(size);
    if(ptr) {
        size_t old = block_payload(ptr);
        if(old) memcpy(fresh, ptr, old < size ? old : size);
        heap_free(ptr);
    }
    return fresh;
}

void kivo_free(void* ptr) {
    heap_free(ptr);
}

char* kivo_strdup(const char* text) {
    kivo_check(text);
    size_t length = strlen(text);
    auto* copy = static_cast<char*>(heap_alloc(length + 1));
    // The terminator is not copied; heap_alloc has already zeroed the last byte.
    memcpy(copy, text, length);
    return copy;
}

size_t memmgr_get_free_heap(void) {
    Guard guard;
    ensure_ready();
    return g_heap.free_bytes;
}

size_t memmgr_heap_get_allocation_count(void) {
    Guard guard;
    return g_heap.allocations;
}

size_t memmgr_get_total_heap(void) {
    Guard guard;
    ensure_ready();
    return g_heap.size;
}

size_t memmgr_get_minimum_free_heap(void) {
    Guard guard;
    ensure_ready();
    return g_heap.min_free;
}

// Reports payload, without the header: a single free block of 64 bytes counts as 64 in the free
// heap but 56 here.
size_t memmgr_heap_get_max_free_block(void) {
    Guard guard;
    ensure_ready();
    size_t largest = 0;
    for(uint32_t cur = g_heap.free_head; cur != kNone; cur = next_of(at(cur))) {
        size_t payload = at(cur)->size - kHeader;
        if(payload > largest) largest = payload;
    }
    return largest;
}

void memmgr_heap_printf_free_blocks(void) {
    // The list is copied first, since printing may allocate. The copy's own
    // block can use up a free block but never adds one, so a few spare rows
    // do unless another thread frees meanwhile; then it tries again.
    struct Row {
        uint32_t offset;
        uint32_t size;
    };
    for(;;) {
        size_t count = 0;
        {
            Guard guard;
            ensure_ready();
            for(uint32_t cur = g_heap.free_head; cur != kNone; cur = next_of(at(cur))) count++;
        }
        size_t capacity = count + 4;
        auto* rows = static_cast<Row*>(kivo_malloc(capacity * sizeof(Row)));
        size_t used = 0;
        bool complete = true;
        {
            Guard guard;
            for(uint32_t cur = g_heap.free_head; cur != kNone; cur = next_of(at(cur))) {
                if(used == capacity) {
                    complete = false;
                    break;
                }
                rows[used++] = {cur, at(cur)->size};
            }
        }
        // Printing happens outside the critical section, from the copy. The sizes shown include
        // the block headers.
        if(complete) {
            for(size_t i = 0; i < used; i++)
                kivo_printf("A %p S %lu\r\n", static_cast<void*>(g_heap.base + rows[i].offset), (unsigned long)rows[i].size);
        }
        kivo_free(rows);
        if(complete) return;
    }
}

void* memmgr_alloc_from_pool(size_t size) {
    size_t need = (size + kAlign - 1) & ~(kAlign - 1);
    {
        Guard guard;
        ensure_ready();
        // A zero need means a request of 0, or one so large that the rounding wrapped. Both go on
        // to heap_alloc, which crashes with the fitting message.
        if(need && g_heap.pool_size - g_heap.pool_used >= need) {
            void* data = g_heap.pool + g_heap.pool_used;
            g_heap.pool_used += need;
            memset(data, 0, need);
            return data;
        }
    }
    return heap_alloc(size);
}

size_t memmgr_pool_get_free(void) {
    Guard guard;
    ensure_ready();
    return g_heap.pool_size - g_heap.pool_used;
}

size_t memmgr_pool_get_max_block(void) {
    // The unused part of the pool is one unbroken tail, so all of it is the largest block.
    return memmgr_pool_get_free();
}

void memmgr_heap_enable_thread_trace(KivoThreadId thread_id) {
    Guard guard;
    // Keeps the hooks out of the map while it is being changed, since on the board the insertion
    // allocates.
    TraceNesting nesting;
    kivo_check(g_heap.traces.find(thread_id) == g_heap.traces.end());
    // Creates the empty record that trace_add looks for. Blocks the thread allocated earlier are
    // not counted.
    g_heap.traces[thread_id];
}

void memmgr_heap_disable_thread_trace(KivoThreadId thread_id) {
    Guard guard;
    TraceNesting nesting;
    auto it = g_heap.traces.find(thread_id);
    kivo_check(it != g_heap.traces.end());
    g_heap.traces.erase(it);
}

size_t memmgr_heap_get_thread_memory(KivoThreadId thread_id) {
    Guard guard;
    auto it = g_heap.traces.find(thread_id);
    if(it == g_heap.traces.end()) return SIZE_MAX;
    size_t total = 0;
    for(auto& [block, size] : it->second) total += size;
    return total;
}

} // extern "C"
