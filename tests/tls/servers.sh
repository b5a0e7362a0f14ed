#!/usr/bin/env bash
# The TLS servers of the session tests: a test CA and certificates made
# now with the openssl command, and one `openssl s_server` per case on
# 127.0.0.1, each on a port of its own. Writes DIR/env, lines NAME=VALUE
# that the tests read: the files (with PREFIX before each path, e.g. Z:
# for a test program under wine) and the ports.
#
#   tests/tls/servers.sh start DIR [PREFIX]
#   tests/tls/servers.sh stop DIR        ends the servers by process id, removes DIR
set -euo pipefail
command=$1 dir=$2 prefix=${3:-}

stop() {
  local pid
  if [ -f "$dir/pids" ]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done < "$dir/pids"
  fi
  rm -rf "$dir"
}

# An EC key and a certificate signed by the test CA: make NAME SUBJECT SAN [openssl ca dates].
issue() {
  local name=$1 subject=$2 san=$3
  shift 3
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$name.key" -out "$name.csr" \
    -subj "$subject" 2>/dev/null
  printf 'subjectAltName=%s\n' "$san" > "$name.ext"
  if [ $# -eq 0 ]; then
    openssl x509 -req -in "$name.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 30 -extfile "$name.ext" \
      -out "$name.crt" 2>/dev/null
  else
    openssl ca -batch -config ca.cnf -in "$name.csr" -extfile "$name.ext" -out "$name.crt" -notext "$@" 2>/dev/null
  fi
}

# One s_server in the background, reading $input (default /dev/null); its
# port once it listens.
serve() {
  local name=$1
  shift
  openssl s_server -accept 127.0.0.1:0 "$@" 0<>"${input:-/dev/null}" > "$name.log" 2>&1 &
  echo $! >> pids
  local tries=0
  until grep -q '^ACCEPT' "$name.log"; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || { echo "s_server $name did not start:"; cat "$name.log"; return 1; }
    sleep 0.05
  done
  echo "PORT_$name=$(sed -nE 's/^ACCEPT .*:([0-9]+)$/\1/p' "$name.log")" >> env
}

start() {
  stop
  mkdir -p "$dir"
  cd "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.crt -days 30 \
    -subj "/CN=velkirc test CA" 2>/dev/null
  mkdir -p ca-db
  : > ca-db/index.txt
  echo 01 > ca-db/serial
  printf '[ca]\ndefault_ca=test\n[test]\ndir=ca-db\ndatabase=$dir/index.txt\nserial=$dir/serial\nnew_certs_dir=$dir\ncertificate=ca.crt\nprivate_key=ca.key\ndefault_md=sha256\npolicy=any\n[any]\ncommonName=supplied\n' > ca.cnf
  issue server "/CN=localhost" "DNS:localhost,IP:127.0.0.1"
  issue other "/CN=irc.other.net" "DNS:irc.other.net"
  issue expired "/CN=localhost" "DNS:localhost" -startdate 20200101000000Z -enddate 20210101000000Z
  issue client "/CN=velkirc test client" "DNS:client.invalid"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout self.key -out self.crt -days 30 \
    -subj "/CN=localhost" -addext "subjectAltName=DNS:localhost" 2>/dev/null
  fingerprint=$(openssl x509 -in self.crt -noout -fingerprint -sha256 | sed 's/.*=//')

  cat client.crt client.key > client.pem
  : > env
  for file in ca.crt client.crt client.key client.pem server.crt; do
    echo "FILE_${file/./_}=$prefix$dir/$file" >> env
  done
  echo "FINGERPRINT_self=$fingerprint" >> env
  echo "LOG_client=$prefix$dir/client.log" >> env
  serve trusted -rev -cert server.crt -key server.key
  serve other -rev -cert other.crt -key other.key
  serve expired -rev -cert expired.crt -key expired.key
  serve self -rev -cert self.crt -key self.key
  serve client -rev -cert server.crt -key server.key -Verify 1 -CAfile ca.crt
  # this one prints what it reads (to LOG_lines) and sends nothing; its
  # input is a FIFO it holds open itself, which never ends
  mkfifo lines.in
  input=lines.in serve lines -cert server.crt -key server.key -ign_eof
  echo "LOG_lines=$prefix$dir/lines.log" >> env
  # the same, for the one test that loses its connection to it by silence
  mkfifo silent.in
  input=silent.in serve silent -cert server.crt -key server.key -ign_eof
  echo "LOG_silent=$prefix$dir/silent.log" >> env
  # a million TLS 1.3 session tickets after each handshake, and nothing else
  serve tickets -rev -cert server.crt -key server.key -num_tickets 1000000
  serve sni -rev -cert server.crt -key server.key -servername localhost -servername_fatal -cert2 server.crt -key2 server.key
}

case "$command" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: $0 start|stop DIR [PREFIX]" >&2; exit 2 ;;
esac
