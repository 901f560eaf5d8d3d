/*
 * Counts what is out for each pair of kind and name, and keeps the closes that matched nothing. A
 * pair leaves out_ when its count reaches zero, which lets balanced test for emptiness alone. The
 * methods lock mu_, which is not recursive, so none may call another while holding it.
 */
#include "testhost/ledger.h"

#include <sstream>

namespace nbth {

void Ledger::open(const std::string& kind, const std::string& what) {
  std::lock_guard<std::mutex> lock(mu_);
  ++out_[{kind, what}];
  // This total is not lowered by close; only clear resets it.
  ++opened_[kind];
}

bool Ledger::close(const std::string& kind, const std::string& what) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = out_.find({kind, what});
  if (it == out_.end()) {
    errors_.push_back(kind + " returned but not out: " + what);
    return false;
  }
  // Opened twice, a pair needs two closes: the first leaves 1, the second erases it.
  if (--it->second == 0) out_.erase(it);
  return true;
}

int Ledger::outstanding(const std::string& kind) const {
  std::lock_guard<std::mutex> lock(mu_);
  int n = 0;
  for (const auto& item : out_) {
    if (item.first.first == kind) n += item.second;
  }
  return n;
}

int Ledger::opened(const std::string& kind) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = opened_.find(kind);
  return it == opened_.end() ? 0 : it->second;
}

std::map<std::pair<std::string, std::string>, int> Ledger::open_items() const {
  std::lock_guard<std::mutex> lock(mu_);
  return out_;
}

std::vector<std::string> Ledger::errors() const {
  std::lock_guard<std::mutex> lock(mu_);
  return errors_;
}

bool Ledger::balanced() const {
  std::lock_guard<std::mutex> lock(mu_);
  // An unmatched close keeps the ledger unbalanced until clear, whatever is opened or closed
  // afterwards.
  return out_.empty() && errors_.empty();
}

std::string Ledger::report() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::ostringstream s;
  for (const auto& item : out_) {
    s << "still out: " << item.first.first << " " << item.first.second << " x" << item.second
      << "\n";
  }
  for (const std::string& e : errors_) s << "error: " << e << "\n";
  return s.str();
}

void Ledger::clear() {
  std::lock_guard<std::mutex> lock(mu_);
  out_.clear();
  opened_.clear();
  errors_.clear();
}

}  // namespace nbth
