#!/usr/bin/env bash
# Runs the README's GNU parallel recipe over ssh for real: an sshd of its own
# on 127.0.0.1 stands for the other machine, with a host key and a login key
# made here. Its logins start in a folder of their own (the other machine's
# home) with the build's programs on PATH. The recipe, with its machines line
# naming that sshd, must print what the README shows (less the local run's
# note that there is nothing to send), bring back each copy equal to the one a
# local run writes, and leave nothing on the other side. Everything lives in
# one temporary folder, and the sshd is stopped on every way out.
# Exit 77 (skipped) only where no sshd can run here: none installed, or not
# root and it will not start.
# Usage: parallel_ssh.sh SOURCE_DIR BIN_DIR...
set -euo pipefail

src=$1
shift
sshd=$(command -v sshd || echo /usr/sbin/sshd)
if [ ! -x "$sshd" ]; then
  echo "parallel_ssh: no sshd here: apt-get install openssh-server" >&2
  exit 77
fi
for tool in ssh ssh-keygen parallel rsync; do
  command -v "$tool" >/dev/null || { echo "parallel_ssh: $tool is missing" >&2; exit 1; }
done
root=0
[ "$(id -u)" -eq 0 ] && root=1
bins=
for b in "$@"; do bins="$bins$(cd "$b" && pwd):"; done

top=$(mktemp -d)
made_privsep=0
sshd_pid=
cleanup() {
  if [ -n "$sshd_pid" ]; then
    kill "$sshd_pid" 2>/dev/null || true
    wait "$sshd_pid" 2>/dev/null || true
  fi
  if [ "$made_privsep" -eq 1 ]; then rmdir /run/sshd 2>/dev/null || true; fi
  rm -rf "$top"
}
trap cleanup EXIT

# sshd run by root wants its privilege separation folder, which only the
# service's start makes; it is made here and removed again. Another run of
# this test may make it first.
if [ "$root" -eq 1 ] && [ ! -d /run/sshd ] && mkdir -m 755 /run/sshd 2>/dev/null; then
  made_privsep=1
fi

keys=$top/keys remote=$top/remote local=$top/local
mkdir -m 700 "$keys"
mkdir "$remote" "$local" "$top/home"
ssh-keygen -q -t ed25519 -N '' -C test-host -f "$keys/host"
ssh-keygen -q -t ed25519 -N '' -C test-user -f "$keys/user"

# A free port: the kernel's choice for a socket bound to port 0.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$keys/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $keys/host
PidFile $keys/sshd.pid
AuthorizedKeysFile $keys/user.pub
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
PrintMotd no
# bash reads ~/.bashrc for a command sent by ssh only at the top shell level:
# the other machine's logins read none of this user's settings.
SetEnv SHLVL=1
ForceCommand cd $remote && HOME=$remote PATH=$bins\$PATH && export HOME PATH && eval "\$SSH_ORIGINAL_COMMAND"
CONF
"$sshd" -D -e -f "$keys/sshd_config" 2>"$keys/sshd.log" &
sshd_pid=$!
cat >"$keys/ssh_config" <<CONF
Host 127.0.0.1
  Port $port
  User $(id -un)
  IdentityFile $keys/user
  IdentitiesOnly yes
  UserKnownHostsFile $keys/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
  LogLevel ERROR
CONF
printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d ' ' -f 1,2 "$keys/host.pub")" >"$keys/known_hosts"
export PARALLEL_SSH="ssh -F $keys/ssh_config"

up=0
for _ in $(seq 50); do
  if ! kill -0 "$sshd_pid" 2>/dev/null; then break; fi
  if $PARALLEL_SSH 127.0.0.1 true 2>/dev/null; then up=1; break; fi
  sleep 0.1
done
if [ "$up" -eq 0 ]; then
  cat "$keys/sshd.log" >&2
  if [ "$root" -eq 0 ]; then
    echo "parallel_ssh: sshd does not start for this user" >&2
    exit 77
  fi
  echo "parallel_ssh: the test's sshd did not start" >&2
  exit 1
fi

# The recipe and its shown output: the first sh block of the section and the
# plain block after it.
section='### On several machines with GNU parallel'
awk -v section="$section" -v dir="$top" '
  $0 == section { in_section = 1; next }
  in_section && /^#/ { exit }
  in_section && /^```/ {
    if (block == "") { if ($0 == "```sh") block = "recipe"; next }
    if ($0 == "```" && block == "recipe") { block = "wait"; next }
    if ($0 == "```" && block == "wait") { block = "shown"; next }
    if ($0 == "```" && block == "shown") exit
  }
  block == "recipe" { print > dir "/recipe.sh" }
  block == "shown" { print > dir "/shown" }
' "$src/README.md"
[ -s "$top/recipe.sh" ] && [ -s "$top/shown" ] || { echo "parallel_ssh: no recipe in '$section'" >&2; exit 1; }
grep -q '^machines=' "$top/recipe.sh" || { echo "parallel_ssh: the recipe has no machines line" >&2; exit 1; }
# Two runs at once on the other machine, none on this one.
sed -i 's|^machines=.*|machines=2/127.0.0.1|' "$top/recipe.sh"
# Shown for a local run only.
grep -v '^parallel: Warning: .*no remote --sshlogin' "$top/shown" >"$top/expected"

cp "$src"/examples/*.png "$local/"
mkdir "$local/examples"
mv "$local"/*.png "$local/examples/"
cp -r "$local/examples" "$top/reference"

# The recipe keeps its copies only long enough to be listed: it is run
# without its last line (the rm) so that they can be compared here.
sed -i '$ { /^rm /d }' "$top/recipe.sh"
(
  cd "$local/examples"
  export PATH="$bins$PATH" HOME="$top/home"
  bash --norc --noprofile "$top/recipe.sh"
) >"$top/printed" 2>&1 </dev/null || true

# A file that could not be read has no copy to bring back, and rsync says so
# on standard error, as the README notes; those lines are taken out, once
# for each such file, and only for those.
cp "$top/printed" "$top/compared"
while read -r status name; do
  [ "$status" -ge 16 ] || continue
  line="rsync: [sender] link_stat \"$remote/${name#./}.fixed\" failed: No such file or directory (2)"
  grep -qxF "$line" "$top/compared" || continue
  awk -v line="$line" '!done && $0 == line { done = 1; next } { print }' "$top/compared" >"$top/tmp" &&
    mv "$top/tmp" "$top/compared"
  awk '!done && /^rsync error: some files\/attrs were not transferred / { done = 1; next } { print }' \
    "$top/compared" >"$top/tmp" && mv "$top/tmp" "$top/compared"
done < <(grep -E '^[0-9]+ \./' "$top/printed")

failed=0
diff -u --label "README.md ($section), shown" --label printed "$top/expected" "$top/compared" || failed=1

# The copies a local run writes with the quoted command's options.
(cd "$top/reference" && PATH="$bins$PATH" && for f in ./*.png; do chunkmend -q -q --suffix=.fixed "$f" || true; done)
for ref in "$top"/reference/*.fixed; do
  name=$(basename "$ref")
  if [ ! -f "$local/examples/$name" ]; then
    echo "parallel_ssh: $name did not come back" >&2; failed=1
  elif ! cmp -s "$ref" "$local/examples/$name"; then
    echo "parallel_ssh: $name came back unlike the local run's copy" >&2; failed=1
  fi
done
for got in "$local"/examples/*.fixed; do
  [ -e "$top/reference/$(basename "$got")" ] || { echo "parallel_ssh: unexpected copy $(basename "$got")" >&2; failed=1; }
done
grep -q 'Accepted publickey' "$keys/sshd.log" || { echo "parallel_ssh: no login reached the sshd" >&2; failed=1; }

# --cleanup leaves the other machine's home as it found it, but for
# parallel's own folder of settings there.
left=$(cd "$remote" && find . -mindepth 1 ! -path './.parallel' ! -path './.parallel/*' | head -n 20)
if [ -n "$left" ]; then
  echo "parallel_ssh: left behind on the other machine:" >&2
  echo "$left" >&2
  failed=1
fi

if [ "$failed" -ne 0 ]; then exit 1; fi
echo "parallel_ssh: the recipe ran over ssh and printed what the README shows"
