// A small JSON reader for the end-to-end tests: enough for the JSON lines the
// host program and the simulator write (objects, arrays, numbers, strings,
// true, false, null). A malformed line yields an invalid value.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace json_lite {

// Turns one line of JSON text into a tree of values by recursive descent, then lets tests read
// that tree without checking each step. The parser moves a single position forward through the
// text, and a failure at any depth makes the whole result Invalid. Lookups that miss return a
// shared Invalid value, so a chain of lookups ends in 0, false or an empty string instead of an
// error.
struct Value {
  enum Kind { Invalid, Null, Bool, Number, String, Array, Object };
  Kind kind = Invalid;
  bool b = false;
  double n = 0.0;
  std::string s;
  std::vector<Value> items;
  std::map<std::string, Value> members;

  bool valid() const { return kind != Invalid; }
  bool is_null() const { return kind == Null; }
  // A member holding null still counts as present; only a missing key or a non-object gives false.
  bool has(const std::string& k) const { return kind == Object && members.count(k) != 0; }
  const Value& operator[](const std::string& k) const {
    static const Value none;
    auto it = members.find(k);
    return it == members.end() ? none : it->second;
  }
  const Value& operator[](std::size_t i) const {
    static const Value none;
    return i < items.size() ? items[i] : none;
  }
  // Counts array elements only, so an object gives 0 however many members it has.
  std::size_t size() const { return items.size(); }
  double num() const { return n; }
  // Truncates toward zero, so 2.9 gives 2; the number must fit an int.
  int integer() const { return static_cast<int>(n); }
  const std::string& str() const { return s; }
};

class Parser {
 public:
  explicit Parser(const std::string& text) : t_(text) {}
  Value parse() {
    Value v = value();
    skip();
    // Anything but whitespace after the first value rejects the line: "1 2" stops at position 2 of
    // 3.
    if (p_ != t_.size()) return Value{};
    return v;
  }

 private:
  void skip() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
  }
  bool eat(char c) {
    skip();
    if (p_ < t_.size() && t_[p_] == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool word(const char* w) {
    const std::string s(w);
    // compare throws if p_ is past the end; value() has already ruled that out.
    if (t_.compare(p_, s.size(), s) == 0) {
      p_ += s.size();
      return true;
    }
    return false;
  }
  bool string(std::string& out) {
    if (!eat('"')) return false;
    while (p_ < t_.size() && t_[p_] != '"') {
      char c = t_[p_++];
      if (c == '\\') {
        if (p_ >= t_.size()) return false;
        const char e = t_[p_++];
        switch (e) {
          case 'n':
            out += '\n';
            break;
          case 't':
            out += '\t';
            break;
          case 'r':
            out += '\r';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'u': {
            if (p_ + 4 > t_.size()) return false;
            const long code = std::strtol(t_.substr(p_, 4).c_str(), nullptr, 16);
            p_ += 4;
            out += static_cast<char>(code & 0xFF);  // the host escapes single bytes this way
            break;
          }
          default:
            out += e;
        }
      } else {
        out += c;
      }
    }
    // The loop also stops at the end of the text, where this fails and so rejects an unterminated
    // string.
    return eat('"');
  }
  Value value() {
    Value v;
    skip();
    if (p_ >= t_.size()) return v;
    const char c = t_[p_];
    if (c == '{') {
      ++p_;
      v.kind = Value::Object;
      // Empty objects are taken here because the loop demands a key, which also rejects a comma
      // before the brace.
      if (eat('}')) return v;
      do {
        std::string k;
        if (!string(k) || !eat(':')) return Value{};
        Value m = value();
        if (!m.valid()) return Value{};
        // A repeated key overwrites the earlier value.
        v.members[k] = std::move(m);
      } while (eat(','));
      if (!eat('}')) return Value{};
    } else if (c == '[') {
      ++p_;
      v.kind = Value::Array;
      if (eat(']')) return v;
      do {
        Value m = value();
        if (!m.valid()) return Value{};
        v.items.push_back(std::move(m));
      } while (eat(','));
      if (!eat(']')) return Value{};
    } else if (c == '"') {
      v.kind = Value::String;
      if (!string(v.s)) return Value{};
    } else if (word("true")) {
      v.kind = Value::Bool;
      v.b = true;
    } else if (word("false")) {
      v.kind = Value::Bool;
    } else if (word("null")) {
      v.kind = Value::Null;
    } else {
      const char* start = t_.c_str() + p_;
      char* end = nullptr;
      v.n = std::strtod(start, &end);
      if (end == start) return Value{};
      // For "12.5," strtod stops at the comma, so p_ advances by 4.
      p_ += static_cast<std::size_t>(end - start);
      v.kind = Value::Number;
    }
    return v;
  }

  // Held by reference: the text must outlive the parser.
  const std::string& t_;
  std::size_t p_ = 0;
};

inline Value parse(const std::string& line) { return Parser(line).parse(); }

// Every line of a JSON-lines file; a line that does not parse is kept as an
// invalid value so that a test can say which.
inline std::vector<Value> read_lines(const std::string& path) {
  // Stays empty if the file cannot be opened. Empty lines are skipped, so an index here can be
  // lower than the line's place in the file.
  std::vector<Value> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) out.push_back(parse(line));
  return out;
}

}  // namespace json_lite
