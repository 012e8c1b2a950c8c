#pragma once
// A list with std::vector's interface whose copies share one set of elements until one of
// them is changed (copy on write). A fused frame goes to every exporter as a copy of its
// own; with shared lists all of them read the same elements instead of copying megabytes
// per output.
//
// Reading through a const list never copies. Any non-const access (data(), operator[],
// begin(), resize(), push_back(), the conversion to std::vector<T>&, ...) first gives the
// list elements of its own when copies still share them. As with std::vector, a pointer
// or reference obtained from a non-const access is valid until the list changes size; it
// must not be kept across a copy of the list.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

template <typename T>
class Shared_List {
public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    Shared_List() = default;
    Shared_List(std::initializer_list<T> values) : m_items(Own(std::vector<T>(values))) {}
    Shared_List(std::vector<T> values) : m_items(Own(std::move(values))) {}  // NOLINT: implicit on purpose
    explicit Shared_List(size_type count, const T& value = T()) : m_items(Own(std::vector<T>(count, value))) {}
    template <typename It, typename = decltype(*std::declval<It>())>
    Shared_List(It first, It last) : m_items(Own(std::vector<T>(first, last))) {}

    Shared_List(const Shared_List&) = default;
    Shared_List(Shared_List&&) noexcept = default;
    Shared_List& operator=(const Shared_List&) = default;
    Shared_List& operator=(Shared_List&&) noexcept = default;
    Shared_List& operator=(std::vector<T> values) {
        m_items = Own(std::move(values));
        return *this;
    }
    Shared_List& operator=(std::initializer_list<T> values) {
        m_items = Own(std::vector<T>(values));
        return *this;
    }

    // Reading.
    size_type size() const { return m_items ? m_items->size() : 0; }
    bool empty() const { return size() == 0; }
    size_type capacity() const { return m_items ? m_items->capacity() : 0; }
    const T* data() const { return m_items ? m_items->data() : nullptr; }
    const T& operator[](size_type i) const { return (*m_items)[i]; }
    const T& at(size_type i) const { return Read().at(i); }
    const T& front() const { return m_items->front(); }
    const T& back() const { return m_items->back(); }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size(); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    const std::vector<T>& vector() const { return Read(); }
    operator const std::vector<T>&() const { return Read(); }  // NOLINT: implicit on purpose
    // True while another copy reads the same elements.
    bool shared() const { return m_items && m_items.use_count() > 1; }

    // Writing.
    T* data() { return Write().data(); }
    T& operator[](size_type i) { return Write()[i]; }
    T& at(size_type i) { return Write().at(i); }
    T& front() { return Write().front(); }
    T& back() { return Write().back(); }
    iterator begin() { return Write().data(); }
    iterator end() {
        std::vector<T>& items = Write();
        return items.data() + items.size();
    }
    std::vector<T>& vector() { return Write(); }
    operator std::vector<T>&() { return Write(); }  // NOLINT: implicit on purpose

    // Emptying a shared list drops it without copying what the other copies still read.
    void clear() {
        if (shared())
            m_items.reset();
        else if (m_items)
            m_items->clear();
    }
    void reserve(size_type n) { Write().reserve(n); }
    void shrink_to_fit() { Write().shrink_to_fit(); }
    void resize(size_type n) { Resizable(n).resize(n); }
    void resize(size_type n, const T& value) { Resizable(n).resize(n, value); }
    void assign(size_type n, const T& value) { Fresh().assign(n, value); }
    template <typename It, typename = decltype(*std::declval<It>())>
    void assign(It first, It last) {
        Fresh().assign(first, last);
    }
    void assign(std::initializer_list<T> values) { Fresh().assign(values); }
    void push_back(const T& value) { Write().push_back(value); }
    void push_back(T&& value) { Write().push_back(std::move(value)); }
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        return Write().emplace_back(std::forward<Args>(args)...);
    }
    void pop_back() { Write().pop_back(); }

    // Positions are taken as offsets before the list gets elements of its own, so they
    // may come from either the const or the non-const begin() and end().
    iterator insert(const_iterator pos, const T& value) {
        const auto at = Offset(pos);
        std::vector<T>& items = Write();
        return items.data() + (items.insert(items.begin() + at, value) - items.begin());
    }
    iterator insert(const_iterator pos, size_type n, const T& value) {
        const auto at = Offset(pos);
        std::vector<T>& items = Write();
        return items.data() + (items.insert(items.begin() + at, n, value) - items.begin());
    }
    template <typename It, typename = decltype(*std::declval<It>())>
    iterator insert(const_iterator pos, It first, It last) {
        const auto at = Offset(pos);
        std::vector<T>& items = Write();
        return items.data() + (items.insert(items.begin() + at, first, last) - items.begin());
    }
    iterator insert(const_iterator pos, std::initializer_list<T> values) {
        return insert(pos, values.begin(), values.end());
    }
    iterator erase(const_iterator pos) { return erase(pos, pos + 1); }
    iterator erase(const_iterator first, const_iterator last) {
        const auto from = Offset(first);
        const auto to = Offset(last);
        std::vector<T>& items = Write();
        return items.data() + (items.erase(items.begin() + from, items.begin() + to) - items.begin());
    }

    void swap(Shared_List& other) noexcept { m_items.swap(other.m_items); }
    void swap(std::vector<T>& other) { Write().swap(other); }

private:
    static std::shared_ptr<std::vector<T>> Own(std::vector<T> items) {
        return std::make_shared<std::vector<T>>(std::move(items));
    }

    const std::vector<T>& Read() const {
        static const std::vector<T> none;
        return m_items ? *m_items : none;
    }

    // Elements of this list's own: a copy when others share them.
    std::vector<T>& Write() {
        if (!m_items) {
            m_items = std::make_shared<std::vector<T>>();
        } else if (m_items.use_count() > 1) {
            m_items = std::make_shared<std::vector<T>>(*m_items);
        } else {
            // The last other owner may have released its copy on another thread; its reads
            // happen before the writes that follow.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *m_items;
    }

    // For a size change: a shared list copies only the elements that stay.
    std::vector<T>& Resizable(size_type n) {
        if (!shared())
            return Write();
        const std::vector<T>& old = *m_items;
        auto fresh = std::make_shared<std::vector<T>>();
        fresh->reserve(n);
        fresh->insert(fresh->end(), old.begin(), old.begin() + static_cast<difference_type>(std::min(n, old.size())));
        m_items = std::move(fresh);
        return *m_items;
    }

    // For a whole new content: nothing of a shared list is copied.
    std::vector<T>& Fresh() {
        if (shared())
            m_items.reset();
        return Write();
    }

    difference_type Offset(const_iterator pos) const { return pos - (m_items ? m_items->data() : nullptr); }

    std::shared_ptr<std::vector<T>> m_items;
};

// Before a list is rewritten whole: one that other copies still read is dropped (they keep
// it); one of its own keeps its elements and storage.
template <typename T>
void Drop_If_Shared(Shared_List<T>& list) {
    if (list.shared())
        list.clear();
}

template <typename T>
bool operator==(const Shared_List<T>& a, const Shared_List<T>& b) {
    return a.vector() == b.vector();
}
template <typename T>
bool operator!=(const Shared_List<T>& a, const Shared_List<T>& b) {
    return !(a == b);
}
template <typename T>
bool operator==(const Shared_List<T>& a, const std::vector<T>& b) {
    return a.vector() == b;
}
template <typename T>
bool operator==(const std::vector<T>& a, const Shared_List<T>& b) {
    return a == b.vector();
}
template <typename T>
bool operator!=(const Shared_List<T>& a, const std::vector<T>& b) {
    return !(a == b);
}
template <typename T>
bool operator!=(const std::vector<T>& a, const Shared_List<T>& b) {
    return !(a == b);
}
