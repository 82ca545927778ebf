#!/usr/bin/env bash
# Usage: package-install.sh BUILD_DIR SOURCE_DIR
# Builds the .deb with cpack, unpacks it with dpkg -x (the machine stays as it was), checks what it
# holds, then runs the installed lumomath with its install folder read-only: a read-only bind mount in
# a private mount namespace when root (permission bits do not stop root), folder modes otherwise; as
# root without mount namespaces (or with LUMO_PACKAGE_TEST_AS_NOBODY set) the program runs as nobody. The
# program signs in automatically to the installed lumomath-service and must keep the sign-in in the
# per-user configuration folder. Then, as a user with nothing prepared (nobody with a new home when root), the
# installed program starts its own service, the registration button hands a plain-HTTP loopback page
# to the browser (a stand-in that fills the form as a browser would), the new account signs in from the
# window and the next start signs in by itself.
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
# The file the README names is the file the build makes.
named=$(grep -o 'build/lumomath_[^ ]*\.deb' "$source/README.md" | head -n1)
[[ $(basename "$deb") == $(basename "$named") ]] || fail "the README names $named, cpack made $(basename "$deb")"
description=$(dpkg-deb -f "$deb" Description)
[[ $description != *';'* ]] || fail "stray characters in the description: $description"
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

echo "== first start as a fresh user"
fresh=$work/fresh # what the fresh user's run leaves for this script: logs and results
mkdir -p "$fresh/bin"
# The desktop's opener, standing in for the browser: it takes the page the program hands it and
# fills in the registration form as a browser would, with the page's Origin.
cat >"$fresh/bin/xdg-open" <<'SCRIPT'
#!/usr/bin/env bash
out=$(dirname "$(dirname "$0")")
url=$1
echo "$url" >"$out/opened-url"
page=$(curl -s --max-time 10 "$url") || exit 1
token=$(sed -n 's/.*name="form_token" value="\([^"]*\)".*/\1/p' <<<"$page")
origin=$(sed -E 's|^(http://[^/]*)/.*|\1|' <<<"$url")
curl -s --max-time 30 -H "Origin: $origin" --data-urlencode "form_token=$token" -d account=fresh \
  -d name=Fresh -d email=fresh@example.com -d password=fresh-pass-1 -d password2=fresh-pass-1 \
  "${url%register.html}register" >"$out/registered.html"
SCRIPT
cat >"$fresh/run.sh" <<'SCRIPT'
#!/usr/bin/env bash
# As the fresh user, in the private home with-keyring made: first start, registration, sign-in from
# the window, second start.
set -uo pipefail
root=$1 out=$2
fail() { echo "FAIL: $*"; exit 1; }
export PATH=$out/bin:$PATH
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CONFIG_DIRS
state=$HOME/.local/share/lumomath/service
config=$HOME/.config/lumomath
start() {
  "$root/usr/bin/lumomath" >>"$out/client.log" 2>&1 &
  app=$!
}
stop() {
  kill "$app" 2>/dev/null
  wait "$app" 2>/dev/null
}
click() { xdotool mousemove "$1" "$2" click 1; sleep 0.3; }

start
for _ in $(seq 300); do [[ -f $state/deployment.ini ]] && break; sleep 0.1; done
[[ -f $state/deployment.ini ]] || fail "the program started no service"
web=$(sed -n 's/^webSiteBaseUrl=//p' "$state/deployment.ini")
[[ $web =~ ^http://127\.0\.0\.1:[0-9]+/$ ]] || fail "registration page at $web"
# Everything the service made is the user's alone.
for folder in "$state" "$(dirname "$state")" "$config"; do
  [[ $(stat -c %a "$folder") == 700 ]] || fail "$folder is mode $(stat -c %a "$folder")"
done
for file in "$state"/* "$config/service.ini"; do
  [[ $(stat -c %a "$file") == 600 ]] || fail "$file is mode $(stat -c %a "$file")"
done

# The window (at the screen's corner with no window manager): "登录系统", then "没有账号，现在去注册".
for _ in $(seq 100); do xdotool search --onlyvisible --classname lumomath >/dev/null 2>&1 && break; sleep 0.1; done
sleep 1
click 70 190
click 473 399
for _ in $(seq 300); do grep -q 注册成功 "$out/registered.html" 2>/dev/null && break; sleep 0.1; done
grep -q 注册成功 "$out/registered.html" 2>/dev/null || fail "registration: $(cat "$out/registered.html" 2>/dev/null)"
# The plain-HTTP page answers only under its own address, and its form only from its own page.
port=${web#http://127.0.0.1:}
port=${port%/}
[[ $(curl -s -o /dev/null -w '%{http_code}' -H "Host: elsewhere.example:$port" "${web}register.html") == 421 ]] ||
  fail "the registration page answers under another host name"
[[ $(curl -s -o /dev/null -w '%{http_code}' -H 'Origin: http://elsewhere.example' -d account=other \
  "${web}register") == 403 ]] || fail "a form posted from another site was not refused"
[[ $(curl -s -o /dev/null -w '%{http_code}' "${web}mathocr/api") == 404 ]] || fail "the API over plain HTTP"

# Sign in from the window with "自动登录".
click 473 194
xdotool type --delay 20 fresh
click 473 250
xdotool type --delay 20 fresh-pass-1
click 357 291
click 473 342
for _ in $(seq 300); do grep -q '^t=sealed1:' "$config/config.ini" 2>/dev/null && break; sleep 0.1; done
grep -qx 'u=fresh' "$config/config.ini" && grep -q '^t=sealed1:' "$config/config.ini" ||
  fail "no sign-in kept: $(cat "$config/config.ini" 2>/dev/null)"
stop

# The next start signs in by itself with the kept token.
calls=$(grep -c 'POST /mathocr/api 200' "$state/service.log")
start
for _ in $(seq 300); do
  (($(grep -c 'POST /mathocr/api 200' "$state/service.log") > calls)) && break
  sleep 0.1
done
(($(grep -c 'POST /mathocr/api 200' "$state/service.log") > calls)) || fail "no automatic sign-in at the next start"
stop
# The service would stop a minute after the last window; its lock file names it.
kill "$(cat "$state/service.lock")"
echo "fresh user: done"
SCRIPT
chmod 755 "$fresh/run.sh" "$fresh/bin/xdg-open"
fresh_run=("$source/tools/with-keyring" "$fresh/run.sh" "$root" "$fresh")
status=0
if [[ $(id -u) -ne 0 ]]; then
  "$source/tools/with-xvfb" 1280x800x24 "${fresh_run[@]}" >"$fresh/run.log" 2>&1 || status=$?
else
  # "nobody", with a home made fresh by with-keyring: a user the secret store can serve (it needs a
  # password-database entry) and for whom nothing is prepared.
  uid=65534
  chmod 755 "$work"
  chown -R "$uid:$uid" "$fresh"
  "$source/tools/with-xvfb" 1280x800x24 setpriv --reuid="$uid" --regid="$uid" --clear-groups \
    env -u XDG_RUNTIME_DIR "${fresh_run[@]}" >"$fresh/run.log" 2>&1 || status=$?
fi
if [[ ${status:-0} -ne 0 ]] || ! grep -q 'fresh user: done' "$fresh/run.log"; then
  cat "$fresh/run.log" "$fresh/client.log" 2>/dev/null
  fail "first start as a fresh user"
fi
grep -q '^http://127\.0\.0\.1:[0-9]*/register\.html$' "$fresh/opened-url" || fail "the page opened: $(cat "$fresh/opened-url")"
echo "PASS: package installs, validates, keeps the sign-in per user and works on first start"
