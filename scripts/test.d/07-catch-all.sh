# No catch (...) in the program's sources outside the lifetime code (src/common/Async.*).
bash "$(dirname "${BASH_SOURCE[0]}")/../check-catch-all"
