// Table cases print as their `name`, so that each parameterised test is
// listed by its case. Bring it in with `using fixture::operator<<;` in the
// namespace of the case types.
#ifndef TESTS_SUPPORT_CASE_NAME_H
#define TESTS_SUPPORT_CASE_NAME_H

#include <ostream>

namespace fixture {

template <typename Case>
auto operator<<(std::ostream &os, const Case &c) -> decltype(c.name, os) {
  return os << c.name;
}

} // namespace fixture

#endif
