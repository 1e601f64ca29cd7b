// A WebSocket address split into the parts the connection uses.
#pragma once

#include <string>
#include <string_view>

namespace vc {

struct uriParts {
  std::string query;
  std::string path;
  std::string protocol;
  std::string host;
  std::string port;
};

// "ws://host:port/path?query"; the protocol and everything after the host are optional. A '?'
// before the path ends the host and port, and the path is then empty.
uriParts parseUri(std::string_view uri);

}  // namespace vc
