// A strict reader of JSON texts (RFC 8259) that fills plain records.
//
// A record type describes itself once as a table of fields, each a JSON key
// bound to a member: a text, a nested record, or a list of records. Decoding
// walks the text once, without recursion, and fills the members the keys
// select:
//
//   const json::Fields<Status>& StatusFields() {
//     static const json::Fields<Status>* const fields = [] {
//       auto* f = new json::Fields<Status>;
//       f->Text("code", &Status::Code).Text("message", &Status::Message);
//       return f;
//     }();
//     return *fields;
//   }
//   Status status;
//   base::Error error = json::Decode(body, StatusFields(), &status);
//
// The rules, which the DNSPod replies rely on:
// - The text must be one well-formed JSON value with optional white space
//   around it; a byte-order mark, a trailing NUL or anything else after the
//   value makes it malformed. Nesting deeper than kMaxDepth levels is refused.
//   A malformed text leaves the record untouched.
// - Object keys select fields ignoring case (Unicode simple case folding), so
//   "CODE" and "Code" fill the field bound to "code"; a key bound to no field
//   is skipped whatever its value; when a key occurs twice the later wins.
// - Strings are unescaped; invalid UTF-8 bytes and unpaired surrogate escapes
//   each become U+FFFD.
// - null leaves a text field or a nested record unchanged, empties a list, and
//   as a list element hands the list an empty record.
// - A value of the wrong type leaves its field unchanged (a wrongly typed list
//   element is left out); decoding goes on, and Decode then reports the first
//   such mismatch as its error. A key bound with Check() is held to the same
//   rule, though its value is kept nowhere.
// - A top-level null leaves the record unchanged without error; any other
//   top-level value that is not an object is an error.
// - Numbers of any size are well-formed; they are never converted.
// - A decode given a deadline stops with an error once it passes it.
//
// Errors are of kind kMalformedReply (a malformed text, a type mismatch),
// kTooLarge (nesting deeper than kMaxDepth) or kTimeout (the deadline).
#ifndef JSON_JSON_H_
#define JSON_JSON_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "json/case_fold.h"
#include "json/limits.h"

namespace json {

// Returns no error when `text` is one well-formed JSON text under the rules
// above (any top-level value), otherwise an error naming the first fault and
// its byte offset.
base::Error Check(std::string_view text);

namespace internal {

struct RecordBinding;

// One bound key of a record, with type-erased access to its member. The
// record and list pointers are the addresses of the bound C++ objects.
struct FieldBinding {
  // kCheck: a text that is checked for its type but kept nowhere.
  // kNumber: a number kept as its JSON text.
  enum class Kind { kText, kCheck, kRecord, kList, kNumber };
  std::string key;         // as given, for error texts
  std::string folded_key;  // FoldKey(key), what incoming keys are matched to
  Kind kind = Kind::kText;
  // The record type of a nested record, or of a list's elements.
  const RecordBinding* nested = nullptr;
  // The address of this field's member inside the record at `record`; empty
  // for kCheck.
  std::function<void*(void* record)> member;
  // For lists only. Elements are decoded one at a time into a scratch
  // element and then handed to the list, which keeps what it needs of them:
  // empty the list; create, reset to empty and destroy a scratch element;
  // move the scratch element into the list.
  void (*clear)(void* list) = nullptr;
  void* (*new_element)() = nullptr;
  void (*reset_element)(void* element) = nullptr;
  void (*delete_element)(void* element) = nullptr;
  void (*add)(void* list, void* element) = nullptr;
};

struct RecordBinding {
  std::vector<FieldBinding> fields;
  // The field bound to the folded key, or nullptr. The search starts at
  // *hint, which is then set past the match: replies usually list keys in
  // the table's order, so the first comparison mostly hits.
  const FieldBinding* Find(std::string_view folded_key,
                           std::size_t* hint) const;
};

// Fills the record at `record` (of the type `binding` describes) from `text`.
// On a malformed text, or once `deadline` has passed, sets *well_formed to
// false and returns the error; the record may then be partly filled.
base::Error Decode(std::string_view text, const RecordBinding& binding,
                   void* record, bool* well_formed,
                   std::chrono::steady_clock::time_point deadline =
                       std::chrono::steady_clock::time_point::max());

}  // namespace internal

// How JSON objects fill a record of type T: a table of key -> member. Build
// it once (it is read-only afterwards, and then safe to use from many threads
// at once) and keep it alive while decoding; nested Fields are referred to,
// not copied.
template <class T>
class Fields {
 public:
  // Binds `key` to a text member: filled from a JSON string.
  Fields& Text(std::string_view key, std::string T::*member) {
    internal::FieldBinding& f = Add(key, internal::FieldBinding::Kind::kText);
    f.member = [member](void* r) -> void* {
      return &(static_cast<T*>(r)->*member);
    };
    return *this;
  }

  // Binds `key` to a text member filled from a JSON number, kept as the
  // number's JSON text ("600", "-1.5e3"), never converted.
  Fields& Number(std::string_view key, std::string T::*member) {
    internal::FieldBinding& f = Add(key, internal::FieldBinding::Kind::kNumber);
    f.member = [member](void* r) -> void* {
      return &(static_cast<T*>(r)->*member);
    };
    return *this;
  }
  // Binds `key` to no member: its value must be a JSON string or null, as
  // for Text(), or the decode fails, but it is neither unescaped nor kept.
  // For keys a reply must get right though nothing reads them.
  Fields& Check(std::string_view key) {
    Add(key, internal::FieldBinding::Kind::kCheck);
    return *this;
  }

  // Binds `key` to a nested record member: filled from a JSON object.
  template <class U>
  Fields& Record(std::string_view key, U T::*member, const Fields<U>& nested) {
    internal::FieldBinding& f = Add(key, internal::FieldBinding::Kind::kRecord);
    f.nested = &nested.binding();
    f.member = [member](void* r) -> void* {
      return &(static_cast<T*>(r)->*member);
    };
    return *this;
  }

  // Binds `key` to a list member: replaced by the elements of a JSON array,
  // each a JSON object filling a fresh U that is then passed to the list's
  // push_back(U&&). The list type C needs only clear() and push_back(U&&),
  // so it may keep its elements in a form of its own, or leave some out.
  template <class C, class U>
  Fields& List(std::string_view key, C T::*member, const Fields<U>& element) {
    internal::FieldBinding& f = Add(key, internal::FieldBinding::Kind::kList);
    f.nested = &element.binding();
    f.member = [member](void* r) -> void* {
      return &(static_cast<T*>(r)->*member);
    };
    f.clear = [](void* list) { static_cast<C*>(list)->clear(); };
    f.new_element = []() -> void* { return new U(); };
    f.reset_element = [](void* e) { *static_cast<U*>(e) = U(); };
    f.delete_element = [](void* e) { delete static_cast<U*>(e); };
    f.add = [](void* list, void* e) {
      static_cast<C*>(list)->push_back(std::move(*static_cast<U*>(e)));
    };
    return *this;
  }

  const internal::RecordBinding& binding() const { return binding_; }

 private:
  internal::FieldBinding& Add(std::string_view key,
                              internal::FieldBinding::Kind kind) {
    internal::FieldBinding& f = binding_.fields.emplace_back();
    f.key = std::string(key);
    f.folded_key = FoldKey(key);
    f.kind = kind;
    return f;
  }

  internal::RecordBinding binding_;
};

// Fills *out from the JSON text `text` under the rules at the top of this
// file. Returns no error when the text is well-formed and every bound value
// had the right type. A malformed text returns its error and leaves *out
// untouched; a type mismatch returns an error with every other field filled.
// When `deadline` passes before the end, returns an error saying so and
// leaves *out untouched.
template <class T>
base::Error Decode(std::string_view text, const Fields<T>& fields, T* out,
                   std::chrono::steady_clock::time_point deadline =
                       std::chrono::steady_clock::time_point::max()) {
  T scratch = *out;
  bool well_formed = true;
  base::Error error = internal::Decode(text, fields.binding(), &scratch,
                                       &well_formed, deadline);
  if (well_formed) *out = std::move(scratch);
  return error;
}

}  // namespace json

#endif  // JSON_JSON_H_
