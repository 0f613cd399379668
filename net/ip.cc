#include "net/ip.h"

#include <cstddef>

namespace net {
namespace {

constexpr IpAddress kMappedPrefix = {0, 0, 0,    0,    0, 0, 0, 0,
                                     0, 0, 0xff, 0xff, 0, 0, 0, 0};

bool IsMapped(const IpAddress& a) {
  for (int i = 0; i < 12; ++i) {
    if (a[i] != kMappedPrefix[i]) return false;
  }
  return true;
}

// Parses the dotted IPv4 form into out[0..3].
bool ParseIpv4(std::string_view text, std::uint8_t out[4]) {
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    std::size_t start = pos;
    unsigned value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      // Leading zeros may make the part arbitrarily long, so stop the value
      // growing rather than limiting the digit count.
      if (value > 255) return false;
      ++pos;
    }
    if (pos == start) return false;
    out[part] = static_cast<std::uint8_t>(value);
  }
  return pos == text.size();
}

// Parses one hexadecimal group (one or more digits, value at most FFFF).
bool ParseGroup(std::string_view text, std::uint16_t* out) {
  if (text.empty()) return false;
  unsigned value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    value = value * 16 + digit;
    if (value > 0xFFFF) return false;
  }
  *out = static_cast<std::uint16_t>(value);
  return true;
}

// Up to eight 16-bit words, without allocating.
struct Words {
  std::uint16_t word[8];
  std::size_t size = 0;

  bool push_back(std::uint16_t w) {
    if (size == 8) return false;
    word[size++] = w;
    return true;
  }
};

// Parses a ":"-separated list of groups, the last of which may be an IPv4
// tail when `tail_allowed`, appending 16-bit words; more than eight words
// fail. An empty text is an empty list.
bool ParseGroups(std::string_view text, bool tail_allowed, Words* words) {
  if (text.empty()) return true;
  std::size_t pos = 0;
  while (true) {
    std::size_t colon = text.find(':', pos);
    std::string_view item = text.substr(pos, colon == std::string_view::npos
                                                 ? std::string_view::npos
                                                 : colon - pos);
    if (colon == std::string_view::npos &&
        item.find('.') != std::string_view::npos) {
      std::uint8_t v4[4];
      if (!tail_allowed || !ParseIpv4(item, v4)) return false;
      return words->push_back(static_cast<std::uint16_t>(v4[0] << 8 | v4[1])) &&
             words->push_back(static_cast<std::uint16_t>(v4[2] << 8 | v4[3]));
    }
    std::uint16_t word;
    if (!ParseGroup(item, &word) || !words->push_back(word)) return false;
    if (colon == std::string_view::npos) return true;
    pos = colon + 1;
  }
}

bool ParseIpv6(std::string_view text, IpAddress* out) {
  Words head, tail;
  std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!ParseGroups(text, true, &head) || head.size != 8) return false;
  } else {
    std::string_view left = text.substr(0, gap);
    std::string_view right = text.substr(gap + 2);
    // A second "::", or ":::", leaves an empty group in `right`, which
    // ParseGroups refuses.
    if (!ParseGroups(left, false, &head) || !ParseGroups(right, true, &tail)) {
      return false;
    }
    // "::" must stand for at least one zero group.
    if (head.size + tail.size > 7) return false;
  }
  out->fill(0);
  for (std::size_t i = 0; i < head.size; ++i) {
    (*out)[2 * i] = static_cast<std::uint8_t>(head.word[i] >> 8);
    (*out)[2 * i + 1] = static_cast<std::uint8_t>(head.word[i]);
  }
  std::size_t first_tail = 8 - tail.size;
  for (std::size_t i = 0; i < tail.size; ++i) {
    (*out)[2 * (first_tail + i)] = static_cast<std::uint8_t>(tail.word[i] >> 8);
    (*out)[2 * (first_tail + i) + 1] = static_cast<std::uint8_t>(tail.word[i]);
  }
  return true;
}

// An address block: the address `first` and the length of its prefix in
// bits, counted in the 128-bit form (96 + n for an IPv4 block /n).
struct Block {
  IpAddress first;
  int bits;
  const char* reason;
};

bool InBlock(const IpAddress& a, const Block& block) {
  int i = 0;
  for (; (i + 1) * 8 <= block.bits; ++i) {
    if (a[i] != block.first[i]) return false;
  }
  const int rest = block.bits - i * 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
  return (a[i] & mask) == (block.first[i] & mask);
}

constexpr IpAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c,
                       std::uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
}

constexpr IpAddress V6(std::uint8_t a, std::uint8_t b, std::uint8_t c = 0,
                       std::uint8_t d = 0, std::uint8_t last = 0) {
  return {a, b, c, d, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, last};
}

// The first block that holds an address names the reason; a block inside a
// wider one comes before it.
constexpr Block kIpv4Blocks[] = {
    {V4(0, 0, 0, 0), 96 + 32, "unspecified"},
    {V4(0, 0, 0, 0), 96 + 8, "this network"},
    {V4(10, 0, 0, 0), 96 + 8, "private"},
    {V4(100, 64, 0, 0), 96 + 10, "shared"},
    {V4(127, 0, 0, 0), 96 + 8, "loopback"},
    {V4(169, 254, 0, 0), 96 + 16, "link-local"},
    {V4(172, 16, 0, 0), 96 + 12, "private"},
    {V4(192, 168, 0, 0), 96 + 16, "private"},
    {V4(198, 18, 0, 0), 96 + 15, "benchmarking"},
    {V4(224, 0, 0, 0), 96 + 4, "multicast"},
    {V4(255, 255, 255, 255), 96 + 32, "broadcast"},
    {V4(240, 0, 0, 0), 96 + 4, "reserved"},
};

constexpr Block kIpv6Blocks[] = {
    {V6(0, 0), 128, "unspecified"},
    {V6(0, 0, 0, 0, 1), 128, "loopback"},
    {V6(0x20, 0x01, 0x00, 0x02), 48, "benchmarking"},
    {V6(0xfc, 0x00), 7, "unique-local"},
    {V6(0xfe, 0x80), 10, "link-local"},
    {V6(0xfe, 0xc0), 10, "site-local"},
    {V6(0xff, 0x00), 8, "multicast"},
};

constexpr Block kGlobalUnicast = {V6(0x20, 0x00), 3, nullptr};

}  // namespace

std::optional<IpAddress> ParseIp(std::string_view text) {
  std::size_t first = text.find_first_of(".:");
  if (first == std::string_view::npos) return std::nullopt;
  IpAddress address;
  if (text[first] == '.') {
    address = kMappedPrefix;
    if (!ParseIpv4(text, &address[12])) return std::nullopt;
  } else if (!ParseIpv6(text, &address)) {
    return std::nullopt;
  }
  return address;
}

std::string FormatIp(const IpAddress& a) {
  std::string out;
  if (IsMapped(a)) {
    for (int i = 12; i < 16; ++i) {
      if (i > 12) out.push_back('.');
      out += std::to_string(a[i]);
    }
    return out;
  }
  unsigned words[8];
  for (int i = 0; i < 8; ++i) words[i] = a[2 * i] << 8 | a[2 * i + 1];
  // The longest run of two or more zero words; the first wins a tie.
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (words[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && words[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      unsigned digit = words[i] >> shift & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
  }
  return out;
}

bool IsIpv4(const IpAddress& a) { return IsMapped(a); }

const char* NonPublicReason(const IpAddress& a) {
  if (IsMapped(a)) {
    for (const Block& block : kIpv4Blocks) {
      if (InBlock(a, block)) return block.reason;
    }
    return nullptr;
  }
  for (const Block& block : kIpv6Blocks) {
    if (InBlock(a, block)) return block.reason;
  }
  return InBlock(a, kGlobalUnicast) ? nullptr : "reserved";
}

bool IsLoopbackIp(const IpAddress& a) {
  if (IsMapped(a)) return a[12] == 127;
  for (int i = 0; i < 15; ++i) {
    if (a[i] != 0) return false;
  }
  return a[15] == 1;
}

}  // namespace net
