#pragma once
// The envelope of the hosted service's replies: {"code", "msg", "data"},
// read and written through the JSON record visitor (base/json_record).

#include <cstdint>
#include <optional>
#include <string>

namespace qh::net {

// data is any member type of the visitor; null and absent members read as
// zero values.
template <class Data>
struct ReplyEnvelope {
  int64_t code = 0;
  std::string msg;
  Data data{};

  template <class V>
  void fields(V& v) {
    v("code", code);
    v("msg", msg);
    v("data", data);
  }
};

// The data of a reply that carries none: an absent optional of it is left
// out when written.
struct NoData {
  template <class V>
  void fields(V&) {}
};

// A reply of a code and a message only.
using StatusReply = ReplyEnvelope<std::optional<NoData>>;

}  // namespace qh::net
