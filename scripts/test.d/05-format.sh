# Every C++ file must be as clang-format leaves it.
bash "$(dirname "${BASH_SOURCE[0]}")/../check-format"
