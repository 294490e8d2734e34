// Cells: a matrix's list of blocks, a byte a cell. A block is a 64-bit number and a peer may
// send any, which the server relays as it came; the list widens to eight bytes a cell only
// while it holds a value outside a byte, so every real playfield costs 240 bytes, not 1,920.
// The list counts its own writes, so whoever keeps something made from the cells (their
// text) can tell whether it still holds without every writer having to say so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <vector>

#include "mino/block.h"

namespace brikal::mino {

class Cells {
 public:
  // Reads as a Block; what is assigned through it goes through Set.
  class Ref {
   public:
    operator mino::Block() const { return cells_->get(i_); }
    Ref& operator=(mino::Block b) {
      cells_->Set(i_, b);
      return *this;
    }
    Ref& operator=(const Ref& other) { return *this = static_cast<mino::Block>(other); }
    friend bool operator==(const Ref& a, mino::Block b) { return static_cast<mino::Block>(a) == b; }

   private:
    friend class Cells;
    Ref(Cells* cells, std::size_t i) : cells_(cells), i_(i) {}
    Cells* cells_;
    std::size_t i_;
  };

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = mino::Block;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = mino::Block;

    const_iterator() = default;
    mino::Block operator*() const { return cells_->get(i_); }
    mino::Block operator[](difference_type n) const { return cells_->get(i_ + static_cast<std::size_t>(n)); }
    const_iterator& operator++() { return ++i_, *this; }
    const_iterator operator++(int) { return {cells_, i_++}; }
    const_iterator& operator--() { return --i_, *this; }
    const_iterator operator--(int) { return {cells_, i_--}; }
    const_iterator& operator+=(difference_type n) { return i_ += static_cast<std::size_t>(n), *this; }
    const_iterator& operator-=(difference_type n) { return i_ -= static_cast<std::size_t>(n), *this; }
    friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
    friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
    friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.i_ == b.i_; }
    friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.i_ <=> b.i_; }

   private:
    friend class Cells;
    const_iterator(const Cells* cells, std::size_t i) : cells_(cells), i_(i) {}
    const Cells* cells_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = const_iterator;  // writes go through operator[] or Set
  using value_type = mino::Block;
  using size_type = std::size_t;

  Cells() = default;
  Cells(std::size_t n, mino::Block b) { assign(n, b); }
  // A copy or move takes the cells; the target's count moves on as for any write (a new
  // list starts its own count).
  Cells(const Cells& other) : narrow_(other.narrow_), wide_(other.wide_) {}
  Cells(Cells&& other) noexcept : narrow_(std::move(other.narrow_)), wide_(std::move(other.wide_)) {
    if (!empty()) ++other.writes_;
    other.narrow_.clear();
    other.wide_.clear();
  }
  Cells& operator=(const Cells& other);
  Cells& operator=(Cells&& other) noexcept;
  Cells(std::initializer_list<mino::Block> list) { Assign(std::span<const mino::Block>(list.begin(), list.size())); }
  Cells& operator=(std::initializer_list<mino::Block> list) {
    Assign(std::span<const mino::Block>(list.begin(), list.size()));
    return *this;
  }

  std::size_t size() const { return wide_.empty() ? narrow_.size() : wide_.size(); }
  bool empty() const { return size() == 0; }
  mino::Block operator[](std::size_t i) const { return get(i); }
  Ref operator[](std::size_t i) { return {this, i}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  void Set(std::size_t i, mino::Block b);
  void assign(std::size_t n, mino::Block b);
  // Takes other's cells, to the same size; true when any cell changed.
  bool Assign(std::span<const mino::Block> other);
  bool Assign(const Cells& other);
  // Copies the cells [first, last) to dest onwards, as std::copy would (dest <= first, or
  // dest at or after last).
  void CopyWithin(std::size_t first, std::size_t last, std::size_t dest);

  // The cells as bytes while every one fits a byte (for writers that go through them all);
  // empty while the list is wide.
  std::span<const int8_t> Bytes() const { return wide_.empty() ? std::span<const int8_t>(narrow_) : std::span<const int8_t>(); }

  // Moves on with every write that changes the cells (a move from them counts as one), and
  // only then; never goes back over the list's life.
  uint64_t Writes() const { return writes_; }

  friend bool operator==(const Cells& a, const Cells& b);
  friend bool operator==(const Cells& a, std::span<const mino::Block> b);

 private:
  static bool Narrow(mino::Block b) { return b >= INT8_MIN && b <= INT8_MAX; }
  mino::Block get(std::size_t i) const {
    return wide_.empty() ? static_cast<mino::Block>(narrow_[i]) : wide_[i];
  }
  void widen();

  std::vector<int8_t> narrow_;     // the cells while every one fits a byte
  std::vector<mino::Block> wide_;  // instead of narrow_ while one does not
  uint64_t writes_ = 0;
};

}  // namespace brikal::mino
