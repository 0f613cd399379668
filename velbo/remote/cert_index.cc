#include "velbo/remote/cert_index.h"

#include <limits>

#include "velbo/remote/trust_store.h"

namespace velbo::transport {
namespace {

// One DER element: its tag, where its contents start and how long they are.
struct Tlv {
  unsigned char tag = 0;
  const unsigned char* contents = nullptr;
  std::size_t size = 0;
  const unsigned char* end() const { return contents + size; }
};

// Reads the element at *p (before `end`) into *tlv and moves *p past it.
// Returns false when it is not a well-formed definite-length element.
bool ReadTlv(const unsigned char** p, const unsigned char* end, Tlv* tlv) {
  const unsigned char* q = *p;
  if (end - q < 2) return false;
  tlv->tag = *q++;
  if ((tlv->tag & 0x1f) == 0x1f) return false;  // no multi-byte tags here
  std::size_t size = *q++;
  if (size & 0x80) {
    int n = size & 0x7f;
    if (n == 0 || n > 4 || end - q < n) return false;
    size = 0;
    while (n-- > 0) size = (size << 8) | *q++;
  }
  if (static_cast<std::size_t>(end - q) < size) return false;
  tlv->contents = q;
  tlv->size = size;
  *p = q + size;
  return true;
}

// Finds the subject of the DER certificate [der, der + size): the whole
// Name element. Returns false when the certificate is not well formed as
// far as the subject.
bool FindSubject(const unsigned char* der, std::size_t size, Tlv* subject) {
  const unsigned char* p = der;
  const unsigned char* end = der + size;
  Tlv cert, tbs, field;
  if (!ReadTlv(&p, end, &cert) || cert.tag != 0x30 || p != end) return false;
  p = cert.contents;
  if (!ReadTlv(&p, cert.end(), &tbs) || tbs.tag != 0x30) return false;
  p = tbs.contents;
  // [0] version (optional), serialNumber, signature, issuer, validity.
  if (!ReadTlv(&p, tbs.end(), &field)) return false;
  if (field.tag == 0xa0 && !ReadTlv(&p, tbs.end(), &field)) return false;
  if (field.tag != 0x02) return false;
  for (unsigned char want : {0x30, 0x30, 0x30}) {
    if (!ReadTlv(&p, tbs.end(), &field) || field.tag != want) return false;
  }
  const unsigned char* start = p;
  if (!ReadTlv(&p, tbs.end(), &field) || field.tag != 0x30) return false;
  subject->tag = field.tag;
  subject->contents = start;  // the whole element, tag and length included
  subject->size = static_cast<std::size_t>(p - start);
  return true;
}

// Decodes base64 text, skipping line breaks and other white space; returns
// false on any other character outside the alphabet or on bad padding.
bool DecodeBase64(std::string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  int padding = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    } else if (c == '=') {
      ++padding;
      v = 0;
    } else if (c == '\n' || c == '\r' || c == ' ' || c == '\t') {
      continue;
    } else {
      return false;
    }
    if (padding > 0 && c != '=') return false;  // data after padding
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out->push_back(static_cast<char>(bits >> 16));
      if (padding < 2) out->push_back(static_cast<char>(bits >> 8));
      if (padding < 1) out->push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  return count == 0 && padding <= 2;
}

// FNV-1a over what a name is compared by.
class NameHasher {
 public:
  uint64_t hash() const { return hash_; }

  void Add(uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      hash_ = (hash_ ^ (v & 0xff)) * 1099511628211ull;
      v >>= 8;
    }
  }

  // Hashes the elements in [p, end); returns false on a malformed encoding.
  bool Walk(const unsigned char* p, const unsigned char* end) {
    while (p < end) {
      Tlv tlv;
      if (!ReadTlv(&p, end, &tlv)) return false;
      if (tlv.tag & 0x20) {  // constructed: SEQUENCE, SET
        Add(0x100 | tlv.tag);
        if (!Walk(tlv.contents, tlv.end())) return false;
        Add(0x200);
      } else if (!AddString(tlv)) {
        Add(0x100 | tlv.tag);
        for (std::size_t i = 0; i < tlv.size; ++i) Add(tlv.contents[i]);
        Add(0x200);
      }
    }
    return true;
  }

 private:
  // Hashes a string value as its characters, without its string type, with
  // ASCII letters folded and white space left out: names equal to OpenSSL
  // (which compares a canonical UTF-8 form) or to mbedTLS hash alike.
  // Returns false for an element that is not a string, or not decodable.
  bool AddString(const Tlv& tlv) {
    std::vector<uint32_t> chars;
    const unsigned char* p = tlv.contents;
    const unsigned char* end = tlv.end();
    switch (tlv.tag) {
      case 0x13:  // PrintableString
      case 0x14:  // T61String, read as Latin-1
      case 0x16:  // IA5String
      case 0x1a:  // VisibleString
        while (p < end) chars.push_back(*p++);
        break;
      case 0x1e:  // BMPString: UCS-2, big-endian
        if (tlv.size % 2 != 0) return false;
        for (; p < end; p += 2) chars.push_back(uint32_t{p[0]} << 8 | p[1]);
        break;
      case 0x1c:  // UniversalString: UCS-4, big-endian
        if (tlv.size % 4 != 0) return false;
        for (; p < end; p += 4) {
          chars.push_back(uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 |
                          uint32_t{p[2]} << 8 | p[3]);
        }
        break;
      case 0x0c:  // UTF8String
        while (p < end) {
          uint32_t c = *p++;
          int more = c < 0x80 ? 0 : c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
          if (more > 0) c &= 0x3f >> more;
          if (end - p < more) return false;
          while (more-- > 0) c = (c << 6) | (*p++ & 0x3f);
          chars.push_back(c);
        }
        break;
      default:
        return false;
    }
    Add(0x300);
    for (uint32_t c : chars) {
      if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
      Add(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    Add(0x200);
    return true;
  }

  uint64_t hash_ = 14695981039346656037ull;
};

}  // namespace

uint64_t CertificateIndex::NameHash(const unsigned char* name,
                                    std::size_t size) {
  NameHasher hasher;
  if (hasher.Walk(name, name + size)) return hasher.hash();
  // Not well formed: only the identical bytes can match.
  NameHasher raw;
  raw.Add(0x400);
  for (std::size_t i = 0; i < size; ++i) raw.Add(name[i]);
  return raw.hash();
}

CertificateIndex::CertificateIndex(std::string_view pem) {
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  std::string der;
  std::string_view block;
  while (NextCertificate(&pem, &block)) {
    block.remove_prefix(kBegin.size());
    block.remove_suffix(kEnd.size());
    if (!DecodeBase64(block, &der)) continue;
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    Tlv subject;
    if (!FindSubject(bytes, der.size(), &subject)) continue;
    if (der_.size() + der.size() > std::numeric_limits<uint32_t>::max()) break;
    entries_.push_back({NameHash(subject.contents, subject.size),
                        static_cast<uint32_t>(der_.size()),
                        static_cast<uint32_t>(der.size())});
    der_.append(der);
  }
  der_.shrink_to_fit();
  entries_.shrink_to_fit();
}

}  // namespace velbo::transport
