#include "net/form.h"

#include <string_view>

namespace net {
namespace {

void AppendEscaped(std::string_view text, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
        c == '~') {
      out->push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out->push_back('+');
    } else {
      out->push_back('%');
      out->push_back(kHex[c >> 4]);
      out->push_back(kHex[c & 0xF]);
    }
  }
}

}  // namespace

std::string EncodeForm(const FormValues& form) {
  // std::map<std::string, ...> orders by std::string's operator<, which
  // compares the bytes as unsigned char: exactly the wire order.
  std::string out;
  for (const auto& [name, values] : form) {
    for (const std::string& value : values) {
      if (!out.empty()) out.push_back('&');
      AppendEscaped(name, &out);
      out.push_back('=');
      AppendEscaped(value, &out);
    }
  }
  return out;
}

}  // namespace net
