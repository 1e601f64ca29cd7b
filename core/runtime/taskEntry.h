// A queued closure in 128 bytes: captures live inline, so queuing a task never allocates.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace vc {

// Stands in for virtual functions: each closure type has one static table, so an entry needs a
// single pointer to know its type.
struct taskCallableTable {
  void (*invoke)(void* storage);
  void (*copy)(void* dst, const void* src);
  void (*relocate)(void* dst, void* src);
  void (*destroy)(void* storage);
};

namespace detail {

template <class F>
struct closureTable {
  static void invoke(void* s) { (*static_cast<F*>(s))(); }
  static void copy(void* d, const void* s) { ::new (d) F(*static_cast<const F*>(s)); }
  // Ends the source closure's life too, so the caller must give the source the empty table or its
  // destructor would destroy the closure twice.
  static void relocate(void* d, void* s) {
    ::new (d) F(std::move(*static_cast<F*>(s)));
    static_cast<F*>(s)->~F();
  }
  static void destroy(void* s) { static_cast<F*>(s)->~F(); }
  static constexpr taskCallableTable table{&invoke, &copy, &relocate, &destroy};
};

// Lets an entry without a closure be copied, moved and destroyed with no null check; only calling
// it throws.
struct emptyTable {
  static void invoke(void*) { throw std::bad_function_call(); }
  static void copy(void*, const void*) {}
  static void relocate(void*, void*) {}
  static void destroy(void*) {}
  static constexpr taskCallableTable table{&invoke, &copy, &relocate, &destroy};
};

}  // namespace detail

class taskEntry {
 public:
  // With 8-byte pointers, 8 for the table, 112 here and 8 for the name make 128.
  static constexpr std::size_t inlineSize = 112;

  taskEntry() noexcept : table_(&detail::emptyTable::table), name_("") {}

  // Only the name's pointer is kept, so its text must outlive the entry and every copy.
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, taskEntry>>>
  taskEntry(F&& f, const char* name) : table_(&detail::closureTable<std::decay_t<F>>::table), name_(name) {
    using C = std::decay_t<F>;
    static_assert(sizeof(C) <= inlineSize, "task captures must fit in 112 bytes");
    static_assert(alignof(C) <= alignof(std::max_align_t) && alignof(C) <= 8,
                  "task captures must not need more than 8-byte alignment");
    ::new (storage_) C(std::forward<F>(f));
  }

  taskEntry(const taskEntry& o) : table_(o.table_), name_(o.name_) { table_->copy(storage_, o.storage_); }
  // A closure whose move constructor throws terminates the program here.
  taskEntry(taskEntry&& o) noexcept : table_(o.table_), name_(o.name_) {
    table_->relocate(storage_, o.storage_);
    o.table_ = &detail::emptyTable::table;
    o.name_ = "";
  }
  // The copy is made aside first: if it throws, this entry still holds its old closure.
  taskEntry& operator=(const taskEntry& o) {
    if (this != &o) {
      taskEntry tmp(o);
      *this = std::move(tmp);
    }
    return *this;
  }
  taskEntry& operator=(taskEntry&& o) noexcept {
    if (this != &o) {
      // Must run before table_ changes, as only the old table knows the type of the closure stored
      // here.
      table_->destroy(storage_);
      table_ = o.table_;
      name_ = o.name_;
      table_->relocate(storage_, o.storage_);
      o.table_ = &detail::emptyTable::table;
      o.name_ = "";
    }
    return *this;
  }
  ~taskEntry() { table_->destroy(storage_); }

  void operator()() { table_->invoke(storage_); }
  const char* name() const noexcept { return name_; }
  // Comparing addresses works because the static constexpr table is one object across all
  // translation units.
  bool empty() const noexcept { return table_ == &detail::emptyTable::table; }

 private:
  const taskCallableTable* table_;
  alignas(8) unsigned char storage_[inlineSize];
  const char* name_;
};

static_assert(sizeof(taskEntry) == 128, "a queued task is exactly 128 bytes");

}  // namespace vc
