/*
 * Keeps elements in a ring of nodes that live inside the elements, closed by a sentinel in the
 * list object. Offset arithmetic turns an element into its node and back, so the list owns
 * nothing. Insertions go through link_before, and a null next marks a node as unlinked.
 */
#pragma once
/* Intrusive doubly linked lists for the core's own containers. Linking and
 * unlinking never allocate, so dispatch paths stay allocation-free and an
 * element can leave any position in constant time. C++ only. */
#include <cstddef>

namespace kivo {

struct ListNode {
    ListNode* prev = nullptr;
    ListNode* next = nullptr;
    bool linked() const {
        return next != nullptr;
    }
};

/* `Offset` is offsetof(T, the ListNode member). */
template <class T, size_t Offset>
class List {
public:
    // An empty ring is the sentinel pointing at itself, so linking and unlinking need no null
    // tests.
    List() {
        head_.prev = &head_;
        head_.next = &head_;
    }
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    bool empty() const {
        return head_.next == &head_;
    }
    T* front() const {
        return empty() ? nullptr : owner(head_.next);
    }
    T* back() const {
        return empty() ? nullptr : owner(head_.prev);
    }
    T* next(T* item) const {
        ListNode* node = node_of(item)->next;
        return node == &head_ ? nullptr : owner(node);
    }
    T* prev(T* item) const {
        ListNode* node = node_of(item)->prev;
        return node == &head_ ? nullptr : owner(node);
    }
    // Tells whether the item is in some list through this node, not in which one.
    static bool contains(T* item) {
        return node_of(item)->linked();
    }

    void push_back(T* item) {
        link_before(&head_, item);
    }
    void push_front(T* item) {
        link_before(head_.next, item);
    }
    void insert_after(T* position, T* item) {
        link_before(node_of(position)->next, item);
    }
    // The item must be linked. Its links are cleared here, so a loop must fetch next before
    // removing.
    void remove(T* item) {
        ListNode* node = node_of(item);
        node->prev->next = node->next;
        node->next->prev = node->prev;
        node->prev = nullptr;
        node->next = nullptr;
    }
    T* pop_front() {
        T* item = front();
        if(item) remove(item);
        return item;
    }

private:
    static ListNode* node_of(T* item) {
        return reinterpret_cast<ListNode*>(reinterpret_cast<char*>(item) + Offset);
    }
    static T* owner(ListNode* node) {
        return reinterpret_cast<T*>(reinterpret_cast<char*>(node) - Offset);
    }
    // The item must be unlinked, or its old neighbours keep pointing at it. position->prev is
    // overwritten last because the two lines before still read it.
    void link_before(ListNode* position, T* item) {
        ListNode* node = node_of(item);
        node->next = position;
        node->prev = position->prev;
        position->prev->next = node;
        position->prev = node;
    }

    ListNode head_;
};

} // namespace kivo
