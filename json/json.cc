// The JSON binder: walks the tokens with an explicit stack of the records
// being filled.
#include "json/json.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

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

// Binds the values of one text to the record it fills, token by token.
class Binder {
 public:
  Binder(std::string_view text, const RecordBinding& binding, void* record)
      : tokens_(text), binding_(binding), record_(record) {}

  // Walks the whole text. Returns the text's fault, or the first type
  // mismatch, or no error; sets *well_formed to whether the whole text was
  // read and found well-formed.
  base::Error Run(std::chrono::steady_clock::time_point deadline,
                  bool* well_formed);

 private:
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

  // Binds one token of a text well-formed so far.
  void Bind(Token t);
  // Inside a container bound to nothing: only its depth counts.
  void Skip(Token t);
  // The top-level value: an object fills the record, null leaves it as it is.
  void BindTop(Token t);
  // The end of the innermost open container.
  void Close(Token t);
  // An element of the bound list `frame`.
  void BindElement(Frame& frame, Token t);
  // The value of the key just read, bound to `f` (nullptr: to nothing).
  void BindValue(Frame& frame, const FieldBinding* f, Token t);
  void BindText(Frame& frame, const FieldBinding& f, Token t);
  // Records the first type mismatch and skips the value when it is a
  // container.
  void WrongType(Token t, const std::string& what);

  Tokenizer tokens_;
  const RecordBinding& binding_;
  void* const record_;
  std::vector<Frame> frames_;
  int skip_depth_ = 0;  // > 0 inside a container bound to nothing
  bool at_top_ = true;
  const FieldBinding* field_ = nullptr;  // selected by the last key
  std::string key_;                      // the last key, when folded apart
  base::Error mismatch_;
};

base::Error Binder::Run(std::chrono::steady_clock::time_point deadline,
                        bool* well_formed) {
  // Reading the clock costs little next to a few thousand tokens.
  constexpr unsigned kTokensPerClockCheck = 4096;
  unsigned until_clock_check = kTokensPerClockCheck;
  *well_formed = false;
  for (;;) {
    if (--until_clock_check == 0) {
      until_clock_check = kTokensPerClockCheck;
      if (std::chrono::steady_clock::now() > deadline) {
        return base::Error::Failure(base::ErrorKind::kTimeout,
                                    "json: decoding ran past the time limit");
      }
    }
    const Token t = tokens_.Next();
    if (t == Token::kError) return tokens_.error();
    if (t == Token::kEnd) break;
    Bind(t);
  }
  *well_formed = true;
  return mismatch_;
}

void Binder::Bind(Token t) {
  if (skip_depth_ > 0) return Skip(t);
  if (at_top_) return BindTop(t);
  if (t == Token::kEndObject || t == Token::kEndArray) return Close(t);
  Frame& frame = frames_.back();
  if (t == Token::kKey) {
    field_ = frame.binding->Find(FoldedTokenKey(tokens_, &key_), &frame.hint);
    return;
  }
  if (frame.list != nullptr) return BindElement(frame, t);
  const FieldBinding* f = field_;
  field_ = nullptr;
  BindValue(frame, f, t);
}

void Binder::Skip(Token t) {
  if (IsBegin(t)) {
    ++skip_depth_;
  } else if (t == Token::kEndObject || t == Token::kEndArray) {
    --skip_depth_;
  }
}

void Binder::BindTop(Token t) {
  at_top_ = false;
  if (t == Token::kBeginObject) {
    frames_.push_back({&binding_, record_, nullptr});
  } else if (t != Token::kNull) {
    WrongType(t, "an object");
  }
}

void Binder::Close(Token t) {
  frames_.pop_back();
  // A closed object inside a list is an element: hand it over.
  if (t == Token::kEndObject && !frames_.empty() &&
      frames_.back().list != nullptr) {
    Frame& list = frames_.back();
    list.list->add(list.target, list.scratch.get());
  }
}

void Binder::BindElement(Frame& frame, Token t) {
  if (t == Token::kBeginObject) {
    frame.list->reset_element(frame.scratch.get());
    frames_.push_back({frame.binding, frame.scratch.get(), nullptr});
  } else if (t == Token::kNull) {
    frame.list->reset_element(frame.scratch.get());
    frame.list->add(frame.target, frame.scratch.get());
  } else {
    WrongType(t, "an element of \"" + frame.list->key + "\"");
  }
}

void Binder::BindValue(Frame& frame, const FieldBinding* f, Token t) {
  if (f == nullptr) {
    if (IsBegin(t)) skip_depth_ = 1;
    return;
  }
  if (t == Token::kNull) {
    if (f->kind == FieldBinding::Kind::kList) f->clear(f->member(frame.target));
    return;
  }
  switch (f->kind) {
    case FieldBinding::Kind::kText:
    case FieldBinding::Kind::kCheck:
      BindText(frame, *f, t);
      break;
    case FieldBinding::Kind::kNumber:
      if (t != Token::kNumber) {
        WrongType(t, "the number \"" + f->key + "\"");
      } else {
        static_cast<std::string*>(f->member(frame.target))
            ->assign(tokens_.raw());
      }
      break;
    case FieldBinding::Kind::kRecord:
      if (t != Token::kBeginObject) {
        WrongType(t, "the object \"" + f->key + "\"");
      } else {
        frames_.push_back({f->nested, f->member(frame.target), nullptr});
      }
      break;
    case FieldBinding::Kind::kList:
      if (t != Token::kBeginArray) {
        WrongType(t, "the array \"" + f->key + "\"");
      } else {
        void* list = f->member(frame.target);
        f->clear(list);
        frames_.push_back(
            {f->nested, list, f, {f->new_element(), f->delete_element}});
      }
      break;
  }
}

void Binder::BindText(Frame& frame, const FieldBinding& f, Token t) {
  if (t != Token::kString) {
    WrongType(t, "the text \"" + f.key + "\"");
    return;
  }
  if (f.kind == FieldBinding::Kind::kCheck) return;
  auto* text = static_cast<std::string*>(f.member(frame.target));
  if (tokens_.raw_plain()) {
    text->assign(tokens_.raw());
  } else {
    Unescape(tokens_.raw(), text);
  }
}

void Binder::WrongType(Token t, const std::string& what) {
  if (mismatch_.ok()) {
    mismatch_ = base::Error::Failure(
        base::ErrorKind::kMalformedReply,
        std::string("json: ") + TokenName(t) + " where " + what + " belongs");
  }
  if (IsBegin(t)) skip_depth_ = 1;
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
  return Binder(text, binding, record).Run(deadline, well_formed);
}

}  // namespace internal

base::Error Check(std::string_view text) {
  internal::Tokenizer tokens(text);
  for (;;) {
    switch (tokens.Next()) {
      case internal::Token::kEnd:
        return base::Error();
      case internal::Token::kError:
        return tokens.error();
      default:
        break;
    }
  }
}

}  // namespace json
