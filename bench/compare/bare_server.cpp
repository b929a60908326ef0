// The yardstick of bench/compare: a bare cpp-httplib server on 127.0.0.1 answering every GET and
// POST with a small JSON object, served the way the program serves (one request per
// connection, the library's default thread pool). Usage: bare_server PORT
#include <httplib.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  httplib::Server svr;
  svr.set_keep_alive_max_count(1);
  auto answer = [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"ok\": true, \"name\": \"bare\", \"items\": [1, 2, 3]}", "application/json");
  };
  svr.Get(R"(/.*)", answer);
  svr.Post(R"(/.*)", answer);
  return svr.listen("127.0.0.1", std::atoi(argv[1])) ? 0 : 1;
}
