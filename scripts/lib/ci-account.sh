# The account of the unprivileged test pass (scripts/lib/user-pass). Source it (as root); it
# needs a function `say`.
#
# ci_account_take USER: when USER is missing, makes it a system account (a user id below the
# login accounts', no login shell, a group and a home of its own in /var/lib) that
# ci_account_release removes again. An existing USER is reused as it is: kept, unless an earlier
# pass made it (its comment is ours), which then goes too. Says which. Sets ci_account_user and
# ci_account_made.
ci_account_comment="Loomcast tests without root"
ci_account_take() {
  ci_account_user=$1
  ci_account_made=0
  if id -u "$ci_account_user" >/dev/null 2>&1; then
    local entry
    entry=$(getent passwd "$ci_account_user")
    if [[ $(cut -d: -f5 <<<"$entry") == "$ci_account_comment" ]]; then
      ci_account_made=1
      say "reusing the account $ci_account_user that an earlier pass made (uid $(cut -d: -f3 <<<"$entry")," \
        "shell $(cut -d: -f7 <<<"$entry")); it is removed afterwards"
    else
      say "reusing the existing account $ci_account_user (uid $(cut -d: -f3 <<<"$entry"), shell" \
        "$(cut -d: -f7 <<<"$entry")); it stays after the pass"
    fi
    return 0
  fi
  useradd --system --create-home --home-dir "/var/lib/$ci_account_user" --shell /usr/sbin/nologin \
    --user-group --comment "$ci_account_comment" "$ci_account_user"
  ci_account_made=1
  say "made the system account $ci_account_user (uid $(id -u "$ci_account_user"), no login shell) for" \
    "the pass; it is removed afterwards"
}

# ci_account_release: removes the account that ci_account_take made, with its home and group,
# after ending what still runs as it. Returns non-zero when it could not.
ci_account_release() {
  [[ ${ci_account_made:-0} -eq 1 ]] || return 0
  local user=$ci_account_user pids
  ci_account_made=0
  pids=$(ps -o pid= -u "$user" || true)
  if [[ -n $pids ]]; then
    # shellcheck disable=SC2086 # one process id per word
    kill -KILL $pids 2>/dev/null || true
    sleep 1
  fi
  if ! userdel --remove "$user" 2>/dev/null && id -u "$user" >/dev/null 2>&1; then
    say "FAILED to remove the account $user (userdel --remove $user removes it)"
    return 1
  fi
  if getent group "$user" >/dev/null; then
    groupdel "$user" 2>/dev/null || true
  fi
  say "removed the account $user and its home again"
}
