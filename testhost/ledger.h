// Accounting of everything the simulated host hands out: each suite acquisition, handle, lock,
// checked-out parameter, undo group (and later streams, effect references, frames...) is opened
// here and must be closed again. A test ends with EXPECT_TRUE(host.ledger().balanced()) and reads
// report() when it fails. Closing what was never opened is recorded as an error, not ignored.
#ifndef NIMBRELLE_TESTHOST_LEDGER_H
#define NIMBRELLE_TESTHOST_LEDGER_H

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace nbth {

class Ledger {
 public:
  // One more of `what` (a suite name, a handle address...) of kind `kind` is out.
  void open(const std::string& kind, const std::string& what);
  // One comes back; false (and an error is recorded) when none was out.
  bool close(const std::string& kind, const std::string& what);

  // How many of a kind are out now, and how many were ever opened.
  int outstanding(const std::string& kind) const;
  int opened(const std::string& kind) const;
  // Every (kind, what) still out, with its count.
  std::map<std::pair<std::string, std::string>, int> open_items() const;
  std::vector<std::string> errors() const;

  bool balanced() const;
  std::string report() const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, int> out_;
  std::map<std::string, int> opened_;
  std::vector<std::string> errors_;
};

}  // namespace nbth

#endif  // NIMBRELLE_TESTHOST_LEDGER_H
