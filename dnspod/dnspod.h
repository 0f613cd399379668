// The client for DNSPod's token API: lists a domain's records
// ("/Record.List") and changes one "A" record ("/Record.Ddns") or one record
// of another type ("/Record.Modify"), behind RecordApi.
#ifndef DNSPOD_DNSPOD_H_
#define DNSPOD_DNSPOD_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "dnspod/api_base.h"
#include "dnspod/record_api.h"
#include "net/form.h"

namespace dnspod {

// The decoded replies below are plain values: distinct objects may be used
// from several threads.

// The "status" object of a listing reply.
struct ListStatus {
  std::string Code;       // "code": "1" means success
  std::string Message;    // "message"
  std::string CreatedAt;  // "created_at"
};

// One DNS record of a listing; every field is the JSON string of the key
// noted beside it, empty when the key is missing. Only what choosing and
// changing a record needs is kept: the listing's other keys ("enabled",
// "status", "updated_on", "monitor_status", "remark", "use_aqb", "mx") are
// skipped like unknown keys, whatever their values.
struct RecordInfo {
  std::string Id;      // "id", sent as record_id
  std::string Value;   // "value"
  std::string Name;    // "name"
  std::string Line;    // "line", sent as record_line
  std::string LineId;  // "line_id"
  std::string Type;    // "type"
  std::string Ttl;     // "ttl", in seconds

  friend bool operator==(const RecordInfo&, const RecordInfo&) = default;
};

// The records of a listing, in reply order, held compactly: the texts of all
// records in one buffer and seven 32-bit offsets per record. Seven strings
// per record would cost 224 bytes even for an empty one; this costs 28 bytes
// plus the texts, so a listing takes little more memory than the reply's own
// text. Records that no lookup can ever choose, those whose Name or Type is
// empty (a host name is never empty, nor a type sought), are not kept.
//
// A plain value: distinct objects may be used from several threads, and
// const methods of one object may run concurrently.
class RecordInfoList {
 public:
  // Appends `record`, unless its Name or Type is empty or the texts would
  // pass 4 GiB in all (far beyond any reply velbo accepts).
  void push_back(RecordInfo&& record);
  void clear();
  // Releases the room kept for growth; for a listing that is complete.
  void shrink_to_fit();

  // The number of records kept.
  std::size_t size() const { return ends_.size() / kFields; }
  bool empty() const { return ends_.empty(); }
  // A copy of the i-th record kept; i < size().
  RecordInfo operator[](std::size_t i) const;
  // Copies of the records whose Name is `name` and whose Type is `type`,
  // both byte for byte, in list order; empty when there is none.
  std::vector<RecordInfo> FindAll(std::string_view name,
                                  std::string_view type) const;
  // The heap memory the list holds, in bytes.
  std::size_t MemoryUsage() const {
    return texts_.capacity() + ends_.capacity() * sizeof(std::uint32_t);
  }

 private:
  static constexpr std::size_t kFields = 7;
  // Field k of record i is texts_[start, ends_[kFields * i + k]), where start
  // is the end of the field before it (0 for the very first).
  std::string_view Field(std::size_t i, std::size_t k) const;

  std::string texts_;
  std::vector<std::uint32_t> ends_;
};

// The decoded reply of "/Record.List".
struct RecordList {
  ListStatus Status;       // "status"
  RecordInfoList Records;  // "records", in reply order
};

// The "status" object of an update reply: only the code is read.
struct DdnsStatus {
  std::string Code;  // "code"
};

// The decoded reply of "/Record.Ddns", and of "/Record.Modify", whose status
// has the same shape.
struct DdnsReply {
  DdnsStatus Status;  // "status"
};

// Decodes a listing reply body into *out, which should be empty. Keys match
// ignoring case; a missing key leaves its field empty. Returns the JSON
// reader's error when the body is not one well-formed JSON text, is neither
// an object nor null, or holds a value of the wrong type anywhere in the
// fields above (the rest is still filled in), or when `deadline` passes
// before the end. Safe from several threads.
//
// Memory: the records kept take their texts (at most three times the bytes
// they come from: an invalid UTF-8 byte becomes the three bytes of U+FFFD)
// plus 28 bytes for each, and a kept record takes at least 24 bytes of JSON.
// So, whatever the number of elements, a complete listing (after
// shrink_to_fit) takes at most about 1.25 times a body of plain text and 3
// times one of invalid UTF-8; while decoding, the growing buffers may hold
// up to twice that.
base::Error DecodeRecordList(std::string_view body, RecordList* out,
                             std::chrono::steady_clock::time_point deadline =
                                 std::chrono::steady_clock::time_point::max());

// Decodes an update reply body into *out, under the same rules.
base::Error DecodeDdnsReply(std::string_view body, DdnsReply* out,
                            std::chrono::steady_clock::time_point deadline =
                                std::chrono::steady_clock::time_point::max());

// The DNSPod API client: the token API's record methods behind RecordApi.
// One client serves every update cycle: all methods are safe to call from
// several threads at once, also for the same domain. It keeps nothing of a
// reply between calls.
//
// Every error it returns carries a message for the detail log that starts
// with the method that failed ("Record.List: ", "Record.Ddns: ",
// "Record.Modify: "), followed by the HTTP or JSON reader's error (whose kind
// it keeps; a reply that does not decode and came with an HTTP status N
// outside 2xx has "status N: " before the reader's text, as in "Record.List:
// status 500: json: ...") or by the refusal: status code "<code>", message
// "<message>", both written as base::Quote writes them. Texts that came from
// the network may echo the request, so every occurrence of the credential in
// any of the forms base::CredentialForms gives (its comma-separated parts,
// form- and percent-encoded, in any letter case) is replaced by "***": no
// message ever shows any part of the credential. They may also be megabytes
// long: the reader's error, the code and the message are each cut by
// base::CapDetail after redaction, the note of the cut outside the quotes
// (message "<first 512 bytes>" (N more bytes)).
//
// A refusal's kind follows DNSPod's status code: kLoginRefused for a refused
// credential, kAccountLimited for a limit or a lock of the whole account,
// kRateLimited for a locked or banned domain, kRecordMissing for a listing of
// an unknown domain or without records and for a change of a record that is
// gone, kRefused for every other code (the table in dnspod.cc says which code
// is which and why).
class DNSPod : public RecordApi {
 public:
  // A client sending `login_token` (the token's id, a comma, the token) with
  // every request to `api_base` (scheme and host, no trailing slash) followed
  // by the method's path.
  explicit DNSPod(std::string login_token,
                  std::string api_base = dnspodApiBase);
  DNSPod(const DNSPod&) = delete;
  DNSPod& operator=(const DNSPod&) = delete;

  // The credential, as given at creation. It is never logged.
  const std::string& LoginToken() const { return login_token_; }

  // Lists the records of `domain` ("/Record.List") into *list. Returns the
  // HTTP or JSON reader's error, or a refusal when the reply's status code is
  // not exactly "1"; *list is empty then. The reply's body may be at most
  // net::kMaxListingBody bytes, and receiving and decoding it share one
  // net::kExchangeTimeLimit.
  base::Error GetRecordList(const std::string& domain, RecordList* list);

  // PublishRecord(*this, domain, sub_domain, "A", value): points the first
  // "A" record named `sub_domain` of `domain` at `value`, sending at most two
  // requests: the listing, then "/Record.Ddns" unless the record already
  // holds `value` byte for byte. An
  // empty `sub_domain` finds no record.
  base::Error SetDdnsRecord(const std::string& domain,
                            const std::string& sub_domain,
                            const std::string& value);

  // PublishRecord(*this, domain, sub_domain, "AAAA", value): the same for the
  // first "AAAA" record and the IPv6 address `value` (canonical text), the
  // change going to "/Record.Modify" unless the record already holds the
  // address, however DNSPod spells it.
  base::Error SetAaaaRecord(const std::string& domain,
                            const std::string& sub_domain,
                            const std::string& value);

  // RecordApi. ListRecords calls GetRecordList and keeps only the matching
  // records: the listing is dropped before it returns.
  base::Error ListRecords(const std::string& domain, const std::string& name,
                          const std::string& type,
                          std::vector<ListedRecord>* records) override;
  // An "A" record changes through "/Record.Ddns", sending the record's line
  // by name as record_line; any other type through "/Record.Modify", sending
  // record_type and the line by id as record_line_id, or record_line "默认"
  // (the default line) when the listing gave no line_id, and the listed ttl
  // when it is a non-empty string of decimal digits (without it DNSPod would
  // reset the record's time to live to its default). The reply may be at
  // most net::kMaxUpdateBody bytes.
  base::Error SetRecordValue(const std::string& domain, const std::string& name,
                             const std::string& type,
                             const ListedRecord& record,
                             const std::string& value) override;

 private:
  // A fresh form with what every request carries: login_token and
  // format=json. The caller owns it and adds its own parameters.
  net::FormValues publicRequest() const;

  // Posts `form` to the change method `method` ("Record.Ddns",
  // "Record.Modify") and checks the reply: the HTTP or JSON reader's error,
  // a refusal when the status code is not exactly "1", else no error.
  base::Error postChange(const std::string& method,
                         const net::FormValues& form);

  // `error` of an exchange or a decoding for `method`, its kind kept and its
  // message prefixed with the method's name and redacted.
  base::Error failedExchange(const std::string& method,
                             const base::Error& error) const;

  // The decoding `error` of `method`'s reply, which came with HTTP status
  // `status`: failedExchange's error, with "status N: " before the reader's
  // text when the status is not in 2xx.
  base::Error undecodable(const std::string& method, long status,
                          const base::Error& error) const;

  // The refusal of `method` with status `code` and `message`.
  base::Error refusal(const std::string& method, const std::string& code,
                      const std::string& message) const;

  // `text` with every form of the credential replaced by "***".
  std::string Redact(std::string_view text) const;

  // `text` redacted, capped and quoted, for a refusal's message.
  std::string Shown(std::string_view text) const;

  const std::string login_token_;
  const std::string api_base_;
  // The texts Redact masks: base::CredentialForms(login_token_).
  const std::vector<std::string> secrets_;
};

}  // namespace dnspod

#endif  // DNSPOD_DNSPOD_H_
