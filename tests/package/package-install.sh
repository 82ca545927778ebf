#!/usr/bin/env bash
# Usage: package-install.sh BUILD_DIR SOURCE_DIR
# Builds the .deb with cpack, unpacks it with dpkg -x (the machine stays as it was), checks what it
# holds, then runs the installed lumomath with its install folder read-only: a read-only bind mount in
# a private mount namespace when root (permission bits do not stop root), folder modes otherwise; as
# root without mount namespaces (or with LUMO_PACKAGE_TEST_AS_NOBODY set) the program runs as nobody. The
# program signs in automatically to the installed lumomath-service and must keep the sign-in in the
# per-user configuration folder.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d)
state=$work/state
cleanup() {
  LUMO_BUILD_DIR=$build "$source/tools/run-service" --stop "$state" >/dev/null 2>&1 || true
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

echo "== package"
cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  fail "cpack"
}
deb=$(find "$work/package" -maxdepth 1 -name '*.deb' | head -n1)
[[ -n $deb ]] || fail "no .deb made"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# From dpkg-shlibdeps: the libraries the three programs link.
for library in libc6 libqt5core5a libqt5widgets5 libqt5network5 libqt5webenginewidgets5 libqt5keychain1 \
  libsodium23 libsqlite3-0 libqrencode4 libssl3; do
  grep -Eq "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends lacks $library"
done

echo "== contents"
root=$work/root
dpkg -x "$deb" "$root"
for program in lumomath lumomath-backup lumomath-service; do
  [[ -x $root/usr/bin/$program ]] || fail "usr/bin/$program missing"
done
[[ -n $(ls -A "$root/usr/share/lumomath/recognizer-model" 2>/dev/null) ]] ||
  fail "usr/share/lumomath/recognizer-model missing"
desktop=$root/usr/share/applications/org.lumomath.LumoMath.desktop
desktop-file-validate "$desktop" || fail "desktop entry"
grep -qx 'Exec=lumomath' "$desktop" && grep -qx 'Icon=lumomath' "$desktop" || fail "desktop entry's Exec or Icon"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.lumomath.LumoMath.metainfo.xml" || fail "metainfo"
for size in 16 22 24 32 48 64 128 256; do
  icon=$root/usr/share/icons/hicolor/${size}x$size/apps/lumomath.png
  file "$icon" | grep -q "PNG image data, $size x $size," || fail "icon $icon"
done
cmp "$root/usr/share/doc/lumomath/deployment.example.ini" "$source/app/deployment.example.ini" ||
  fail "deployment.example.ini"

echo "== service"
export XDG_CONFIG_HOME=$work/config
settings=$XDG_CONFIG_HOME/lumomath # the installed program's per-user folder
LUMO_BUILD_DIR=$build LUMO_SERVICE_PORT=0 LUMO_SERVICE_PROGRAM=$root/usr/bin/lumomath-service \
  "$source/tools/run-service" "$state" "$settings" >"$work/run-service.out"
secret() { sed -n "s/^$1=//p" "$state/secrets"; }
base=$(sed -n 's/^serviceBaseUrl=//p' "$settings/deployment.ini")

# A token from a signed sign-in, as the program's sign-in form would get it.
user=demo password=$(secret demoPassword) now=$(date +%s)
salted=$password$(secret signingSalt)
remainder=$((now % $(secret signingModulus1)))
selector=$(((remainder * remainder) % $(secret signingModulus2)))
if ((selector % 2)); then pair=$user$password; else pair=$password$user; fi
sign=$(printf '%s' "$pair$now#${salted:0:selector+1}" | openssl dgst -sha512 -hmac "$(secret signingKey)" | sed 's/^.*= //')
reply=$(curl -s --max-time 20 --cacert "$state/certs/ca.pem" -H 'Content-Type: application/json' -H 'action: 1' \
  -d "{\"user_id\":\"$user\",\"user_pwd\":\"$password\",\"auto\":\"1\",\"time\":$now,\"sign\":\"$sign\"}" \
  "${base}mathocr/api")
token=$(sed -n 's/.*"token":"\([^"]*\)".*/\1/p' <<<"$reply")
email=$(sed -n 's/.*"user_email":"\([^"]*\)".*/\1/p' <<<"$reply")
[[ -n $token && -n $email ]] || fail "sign-in through curl: $reply"
# A stored sign-in with a plain token: the program signs in with it and stores it sealed.
printf '[General]\nu=%s\nt=%s\ne=%s\na=yes\n' "$user" "$token" "$email" >"$settings/config.ini"

echo "== installed program, install folder read-only"
cat >"$work/client.sh" <<'SCRIPT'
#!/usr/bin/env bash
# Runs inside the read-only view: start the program, wait until it has rewritten config.ini.
set -uo pipefail
root=$1 settings=$2
touch "$root/usr/bin/probe" 2>/dev/null && { echo "install folder is writable"; exit 1; }
"$root/usr/bin/lumomath" >"$settings/../client.log" 2>&1 &
app=$!
status=1
for _ in $(seq 600); do
  if grep -q '^t=sealed1:' "$settings/config.ini" 2>/dev/null; then status=0; break; fi
  kill -0 "$app" 2>/dev/null || break
  sleep 0.1
done
kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
exit $status
SCRIPT
chmod +x "$work/client.sh"
client=("$source/tools/with-keyring" "$work/client.sh" "$root" "$settings")
if [[ $(id -u) -ne 0 ]]; then
  chmod -R a-w "$root"
  "$source/tools/with-xvfb" 1280x800x24 "${client[@]}" || status=$?
elif [[ -z ${LUMO_PACKAGE_TEST_AS_NOBODY:-} ]] && unshare --mount true 2>/dev/null; then
  unshare --mount --propagation private sh -c 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && shift && exec "$@"' \
    readonly "$root" "$source/tools/with-xvfb" 1280x800x24 "${client[@]}" || status=$?
else
  # No mount namespace here: the program runs as "nobody", whom the folder's mode stops. It gets its
  # own copy of the service's CA, since the service's state folder is the owner's alone.
  echo "no mount namespace: running the program as nobody"
  chmod -R a-w "$root"
  chmod 755 "$work"
  cp "$state/certs/ca.pem" "$settings/ca.pem"
  sed -i "s|^caCertificates=.*|caCertificates=\"$settings/ca.pem\"|" "$settings/deployment.ini"
  chown -R 65534:65534 "$XDG_CONFIG_HOME"
  "$source/tools/with-xvfb" 1280x800x24 setpriv --reuid=65534 --regid=65534 --clear-groups "${client[@]}" ||
    status=$?
fi
if [[ ${status:-0} -ne 0 ]]; then
  cat "$work/config/client.log" 2>/dev/null
  cat "$settings/config.ini" 2>/dev/null
  fail "the installed program did not keep its sign-in in $settings"
fi
# The automatic sign-in reached the service and was accepted: the program stored it again, sealed.
grep -qx "u=$user" "$settings/config.ini" && grep -qx 'a=yes' "$settings/config.ini" || fail "config.ini content"
# The curl sign-in and the program's automatic sign-in.
(($(grep -c 'POST /mathocr/api 200' "$state/service.log") >= 2)) || fail "no call of the program in the service log"
[[ ! -e $root/usr/bin/config.ini ]] || fail "config.ini beside the executable"
echo "PASS: package installs, validates and keeps the sign-in per user"
