#include "net/cert_index.h"

#include <limits>

#include "net/trust_store.h"

namespace net {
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

// The value of each base64 character; kSkip for white space, kBad for
// anything else outside the alphabet and for '='.
constexpr unsigned char kSkip = 64, kBad = 65;
struct Base64Table {
  unsigned char value[256];
  constexpr Base64Table() : value() {
    for (int i = 0; i < 256; ++i) value[i] = kBad;
    const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) {
      value[static_cast<unsigned char>(alphabet[i])] = i;
    }
    for (unsigned char c : {'\n', '\r', ' ', '\t'}) value[c] = kSkip;
  }
};
constexpr Base64Table kBase64;

// Decodes base64 text, skipping line breaks and other white space; returns
// false on any other character outside the alphabet or on bad padding.
bool DecodeBase64(std::string_view text, std::string* out) {
  out->resize(text.size() / 4 * 3 + 3);
  char* o = out->data();
  uint32_t bits = 0;
  int count = 0;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    unsigned char v = kBase64.value[static_cast<unsigned char>(text[i])];
    if (v == kSkip) continue;
    if (v == kBad) break;
    bits = (bits << 6) | v;
    if (++count == 4) {
      *o++ = static_cast<char>(bits >> 16);
      *o++ = static_cast<char>(bits >> 8);
      *o++ = static_cast<char>(bits);
      count = 0;
    }
  }
  // What may follow: "=" or "==" after two or three characters of a
  // quantum, then only white space.
  int padding = 0;
  for (; i < text.size(); ++i) {
    if (text[i] == '=') {
      ++padding;
    } else if (kBase64.value[static_cast<unsigned char>(text[i])] != kSkip) {
      return false;
    }
  }
  if (count + padding != (count == 0 ? 0 : 4) || count == 1) return false;
  if (count == 2) *o++ = static_cast<char>(bits >> 4);
  if (count == 3) {
    *o++ = static_cast<char>(bits >> 10);
    *o++ = static_cast<char>(bits >> 2);
  }
  out->resize(static_cast<std::size_t>(o - out->data()));
  return true;
}

// FNV-1a over what a name is compared by.
class NameHasher {
 public:
  uint64_t hash() const { return hash_; }

  void Add(uint32_t v) { hash_ = (hash_ ^ v) * 1099511628211ull; }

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
    const unsigned char* p = tlv.contents;
    const unsigned char* end = tlv.end();
    int width;  // bytes per character, big-endian; 0: UTF-8
    switch (tlv.tag) {
      case 0x13:  // PrintableString
      case 0x14:  // T61String, read as Latin-1
      case 0x16:  // IA5String
      case 0x1a:  // VisibleString
        width = 1;
        break;
      case 0x1e:  // BMPString: UCS-2
        width = 2;
        break;
      case 0x1c:  // UniversalString: UCS-4
        width = 4;
        break;
      case 0x0c:  // UTF8String
        width = 0;
        break;
      default:
        return false;
    }
    if (width > 1 && tlv.size % width != 0) return false;
    NameHasher chars;  // hashed apart, so a bad encoding leaves hash_ as is
    chars.Add(0x300);
    while (p < end) {
      uint32_t c = *p++;
      if (width == 0) {
        int more = c < 0x80 ? 0 : c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : 1;
        if (more > 0) c &= 0x3f >> more;
        if (end - p < more) return false;
        while (more-- > 0) c = (c << 6) | (*p++ & 0x3f);
      } else {
        for (int k = 1; k < width; ++k) c = (c << 8) | *p++;
      }
      if (c == ' ' || (c >= '\t' && c <= '\r')) continue;
      chars.Add(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    Add(static_cast<uint32_t>(chars.hash()));
    Add(static_cast<uint32_t>(chars.hash() >> 32));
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
  std::string der;
  std::string_view block;
  while (NextCertificate(&pem, &block)) {
    block.remove_prefix(kCertificateBegin.size());
    block.remove_suffix(kCertificateEnd.size());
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

}  // namespace net
