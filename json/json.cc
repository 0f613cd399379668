// The JSON binder: walks the tokens with an explicit stack of the records
// being filled.
#include "json/json.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "json/case_fold.h"
#include "json/tokenizer.h"

namespace json {
namespace internal {
namespace {

// The folded key of the last kKey: the raw key itself when it is plain and
// holds no upper-case letter (the usual case, no copy), else a folded copy
// kept in *buffer.
std::string_view FoldedTokenKey(const Tokenizer& tokens, std::string* buffer) {
  const std::string_view raw = tokens.raw();
  if (tokens.raw_plain()) {
    if (std::none_of(raw.begin(), raw.end(),
                     [](char c) { return c >= 'A' && c <= 'Z'; })) {
      return raw;
    }
    buffer->assign(raw);
    for (char& c : *buffer) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return *buffer;
  }
  std::string unescaped;
  Unescape(raw, &unescaped);
  *buffer = FoldKey(unescaped);
  return *buffer;
}

}  // namespace

const FieldBinding* RecordBinding::Find(std::string_view folded_key,
                                        std::size_t* hint) const {
  const std::size_t n = fields.size();
  for (std::size_t k = 0, i = *hint; k < n; ++k, ++i) {
    if (i >= n) i = 0;
    if (fields[i].folded_key == folded_key) {
      *hint = i + 1;
      return &fields[i];
    }
  }
  return nullptr;
}

base::Error Decode(std::string_view text, const RecordBinding& binding,
                   void* record, bool* well_formed,
                   std::chrono::steady_clock::time_point deadline) {
  // An open container whose values are being bound: an object filling a
  // record, or an array filling a list (list != nullptr). A list's elements
  // are decoded one by one into its scratch element, then handed to it.
  struct Frame {
    const RecordBinding* binding;  // the record's fields, or the elements'
    void* target;                  // the record, or the list
    const FieldBinding* list;      // the list's field
    std::unique_ptr<void, void (*)(void*)> scratch{nullptr, [](void*) {}};
    std::size_t hint = 0;  // where to look up the next key
  };
  Tokenizer tokens(text);
  std::vector<Frame> frames;
  int skip_depth = 0;  // > 0 inside a container bound to nothing
  bool at_top = true;
  const FieldBinding* field = nullptr;  // selected by the last key
  std::string key;
  base::Error mismatch;

  // Records the first type mismatch and skips the value when it is a
  // container.
  auto wrong_type = [&](Token t, const std::string& what) {
    if (mismatch.ok()) {
      mismatch = base::Error::Failure(std::string("json: ") + TokenName(t) +
                                      " where " + what + " belongs");
    }
    if (IsBegin(t)) skip_depth = 1;
  };

  // Reading the clock costs little next to a few thousand tokens.
  constexpr unsigned kTokensPerClockCheck = 4096;
  unsigned until_clock_check = kTokensPerClockCheck;

  *well_formed = true;
  for (;;) {
    if (--until_clock_check == 0) {
      until_clock_check = kTokensPerClockCheck;
      if (std::chrono::steady_clock::now() > deadline) {
        *well_formed = false;
        return base::Error::Failure("json: decoding ran past the time limit");
      }
    }
    const Token t = tokens.Next();
    if (t == Token::kError) {
      *well_formed = false;
      return tokens.error();
    }
    if (t == Token::kEnd) break;
    if (skip_depth > 0) {
      if (IsBegin(t)) {
        ++skip_depth;
      } else if (t == Token::kEndObject || t == Token::kEndArray) {
        --skip_depth;
      }
      continue;
    }
    if (at_top) {
      at_top = false;
      if (t == Token::kBeginObject) {
        frames.push_back({&binding, record, nullptr});
      } else if (t != Token::kNull) {
        wrong_type(t, "an object");
      }
      continue;
    }
    if (t == Token::kEndObject || t == Token::kEndArray) {
      frames.pop_back();
      // A closed object inside a list is an element: hand it over.
      if (t == Token::kEndObject && !frames.empty() &&
          frames.back().list != nullptr) {
        Frame& list = frames.back();
        list.list->add(list.target, list.scratch.get());
      }
      continue;
    }
    Frame& frame = frames.back();
    if (t == Token::kKey) {
      field = frame.binding->Find(FoldedTokenKey(tokens, &key), &frame.hint);
      continue;
    }
    if (frame.list != nullptr) {
      // An element of a bound list.
      if (t == Token::kBeginObject) {
        frame.list->reset_element(frame.scratch.get());
        frames.push_back({frame.binding, frame.scratch.get(), nullptr});
      } else if (t == Token::kNull) {
        frame.list->reset_element(frame.scratch.get());
        frame.list->add(frame.target, frame.scratch.get());
      } else {
        wrong_type(t, "an element of \"" + frame.list->key + "\"");
      }
      continue;
    }
    // The value of the key just read.
    const FieldBinding* f = field;
    field = nullptr;
    if (f == nullptr) {
      if (IsBegin(t)) skip_depth = 1;
      continue;
    }
    if (t == Token::kNull) {
      if (f->kind == FieldBinding::Kind::kList)
        f->clear(f->member(frame.target));
      continue;
    }
    switch (f->kind) {
      case FieldBinding::Kind::kText:
        if (t != Token::kString) {
          wrong_type(t, "the text \"" + f->key + "\"");
        } else {
          auto* text_field = static_cast<std::string*>(f->member(frame.target));
          if (tokens.raw_plain()) {
            text_field->assign(tokens.raw());
          } else {
            Unescape(tokens.raw(), text_field);
          }
        }
        break;
      case FieldBinding::Kind::kRecord:
        if (t != Token::kBeginObject) {
          wrong_type(t, "the object \"" + f->key + "\"");
        } else {
          frames.push_back({f->nested, f->member(frame.target), nullptr});
        }
        break;
      case FieldBinding::Kind::kList:
        if (t != Token::kBeginArray) {
          wrong_type(t, "the array \"" + f->key + "\"");
        } else {
          void* list = f->member(frame.target);
          f->clear(list);
          frames.push_back(
              {f->nested, list, f, {f->new_element(), f->delete_element}});
        }
        break;
    }
  }
  return mismatch;
}

}  // namespace internal
}  // namespace json
