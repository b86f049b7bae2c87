// An immutable text that nodes share instead of copying: a copy of a page and
// every link to one URL hold the same block. It reads as an optional string
// (absent, or a text), and as "" where a plain string is asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace lorvish {

class Text {
public:
    Text() = default;
    Text(std::nullopt_t) {}
    Text(std::string s) : b_(new Block{{1}, std::move(s)}) {}
    Text(std::string_view s) : Text(std::string(s)) {}
    Text(const char* s) : Text(std::string(s)) {}
    Text(const std::optional<std::string>& o) {
        if (o) b_ = new Block{{1}, *o};
    }
    Text(const Text& o) : b_(o.b_) {
        if (b_) b_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    Text(Text&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
    Text& operator=(Text o) noexcept {
        std::swap(b_, o.b_);
        return *this;
    }
    ~Text() { release(); }

    bool has_value() const { return b_ != nullptr; }
    explicit operator bool() const { return b_ != nullptr; }
    const std::string& operator*() const { return b_->s; }
    const std::string* operator->() const { return &b_->s; }
    // The text, "" when absent.
    const std::string& str() const { return b_ ? b_->s : empty_(); }
    std::string value_or(std::string_view otherwise) const { return b_ ? b_->s : std::string(otherwise); }
    operator std::optional<std::string>() const {
        return b_ ? std::optional<std::string>(b_->s) : std::nullopt;
    }
    bool empty() const { return !b_ || b_->s.empty(); }
    void reset() { *this = Text(); }
    void clear() { reset(); }
    // Takes `other`'s block when the texts are equal, so that equal texts are stored once.
    void shareWith(const Text& other) {
        if (b_ != other.b_ && b_ && other.b_ && b_->s == other.b_->s) *this = other;
    }

    friend bool operator==(const Text& a, const Text& b) {
        return a.b_ == b.b_ || (a.b_ && b.b_ && a.b_->s == b.b_->s);
    }
    friend bool operator==(const Text& a, std::nullopt_t) { return !a.b_; }
    friend bool operator==(const Text& a, std::string_view b) { return a.b_ && a.b_->s == b; }
    friend bool operator==(const Text& a, const char* b) { return a.b_ && a.b_->s == b; }
    friend std::ostream& operator<<(std::ostream& out, const Text& t) {
        return t ? out << '"' << *t << '"' : out << "(none)";
    }

private:
    struct Block {
        std::atomic<std::uint32_t> refs;
        std::string s;
    };
    static const std::string& empty_() {
        static const std::string none;
        return none;
    }
    void release() {
        if (b_ && b_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete b_;
        b_ = nullptr;
    }
    Block* b_ = nullptr;
};

}  // namespace lorvish
