#!/bin/bash
# The unprivileged pass's account (scripts/lib/ci-account.sh, used by scripts/lib/user-pass) on a
# copy of the system's account files: in a private mount namespace of this test, /etc is seen
# through an overlay whose upper layer takes only the files the account tools write (the account
# files and their backups and lock), and /var/lib, /var/log and /var/mail are empty folders, so the
# machine's accounts stay untouched. ctest runs no test that changes /etc meanwhile (the test takes
# their locks).
#  - missing: made as a system account without a login shell, and after the release no account,
#    group or home of that name is left;
#  - there before: reused, said, and still there after the release;
#  - made by an earlier pass as a login account (the comment says so): used, then removed.
# Needs root and mount namespaces; skips (77) otherwise.
# usage: ci_account.sh SOURCE_DIR
set -euo pipefail
src=$1
if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP: needs root (it makes accounts, in a copy of /etc)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A process namespace of its own too: the account exists only in this test's copy of /etc, and its
# user id may be another's on this machine (a system account of a container, the unprivileged pass
# of a run beside this one), whose processes the release must never see, let alone end.
if ! unshare --mount --pid --fork --mount-proc --propagation private true 2>/dev/null; then
  echo "SKIP: no private mount and process namespace here"
  exit 77
fi
unshare --mount --pid --fork --mount-proc --propagation private -- bash -s "$src" "$work" <<'INNER'
set -euo pipefail
src=$1 work=$2
mkdir "$work/etc" "$work/etc-work" "$work/var-lib" "$work/var-log" "$work/var-mail"
if ! mount -t overlay loomcast-ci-account -o "lowerdir=/etc,upperdir=$work/etc,workdir=$work/etc-work" /etc; then
  echo "SKIP: cannot see /etc through an overlay here (overlayfs)"
  exit 77
fi
mount --bind "$work/var-lib" /var/lib
mount --bind "$work/var-log" /var/log
[[ ! -d /var/mail ]] || mount --bind "$work/var-mail" /var/mail
fail() { echo "FAIL: $*"; exit 1; }
say() { echo "user-pass: $*" | tee -a "$work/said"; }
source "$src/scripts/lib/ci-account.sh"
user=loomcast-ci-probe
! id -u "$user" >/dev/null 2>&1 || fail "$user exists in the copy before the test"

# Missing: a system account without a login shell, removed again.
ci_account_take "$user"
IFS=: read -r _ _ uid _ _ home shell <<<"$(getent passwd "$user")"
uid_min=$(awk '$1 == "UID_MIN" { print $2 }' /etc/login.defs)
[[ $uid -lt ${uid_min:-1000} ]] || fail "uid $uid is a login account's (UID_MIN ${uid_min:-1000})"
case $shell in */nologin | */false) ;; *) fail "$user has the login shell $shell" ;; esac
[[ -d $home && $(stat -c %U "$home") == "$user" ]] || fail "$user has no home of its own ($home)"
# The pass runs its commands as the user without its shell.
runuser -u "$user" -- test -d "$home" || fail "runuser cannot run a command as $user"
grep -q "made the system account $user" "$work/said" || fail "the making was not said"
ci_account_release
! getent passwd "$user" >/dev/null || fail "the account is still there after the release"
! getent group "$user" >/dev/null || fail "the group is still there after the release"
[[ ! -e $home ]] || fail "the home $home is still there after the release"
grep -q "removed the account $user" "$work/said" || fail "the removal was not said"
echo "PASS: made as a system account without a login shell, removed afterwards"

# There before: reused, said, kept.
useradd --system --user-group --shell /usr/sbin/nologin "$user"
ci_account_take "$user"
grep -q "reusing the existing account $user" "$work/said" || fail "the reuse was not said"
ci_account_release
getent passwd "$user" >/dev/null || fail "an account that was there before was removed"
echo "PASS: an existing account is reused, said and kept"

userdel "$user"

# Made by an earlier pass as a login account (its comment is ours): used, then removed.
useradd --create-home --home-dir /var/lib/"$user" --shell /bin/sh --user-group \
  --comment "Loomcast tests without root" "$user"
ci_account_take "$user"
grep -q "reusing the account $user that an earlier pass made" "$work/said" || fail "the earlier pass's account was not said"
ci_account_release
! getent passwd "$user" >/dev/null || fail "the login account an earlier pass made is still there"
echo "PASS: a login account an earlier pass made is used and removed"

# Only the account files were copied.
copied=$(cd "$work/etc" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
for name in $copied; do
  case $name in
    passwd | passwd- | group | group- | shadow | shadow- | gshadow | gshadow- | subuid | subuid- | subgid | subgid- | .pwd.lock) ;;
    *) fail "the overlay took $name, which no account tool should write (all: $copied)" ;;
  esac
done
echo "PASS: of /etc only the account files were copied (${copied% })"

# user-pass releases the account on every way out.
grep -q '^trap cleanup EXIT' "$src/scripts/lib/user-pass" || fail "user-pass does not release the account on exit"
INNER
