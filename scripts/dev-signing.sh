#!/usr/bin/env bash
# Makes a throwaway signing setup for development and tests with the openssl CLI:
#   DIR/anchor.pem, DIR/anchor.key   self-signed root (the code-signing anchor)
#   DIR/team.pem, DIR/team.key       code-signing certificate, subject OU = TEAM
#
#   scripts/dev-signing.sh [options] DIR [TEAM]
#     TEAM                    the team identifier, letters and digits (default QENTEAM001)
#     --leaf NAME             write the leaf as DIR/NAME.pem and DIR/NAME.key (default team)
#     --eku USAGES|none       the leaf's extendedKeyUsage (default codeSigning); "none" leaves it out
#     --intermediate          issue the leaf from DIR/intermediate.pem (made under the anchor
#                             when absent); sign with --chain DIR/intermediate.pem
#
# Idempotent: a certificate whose .pem and .key both exist is kept as it is
# (all are issued anew when the anchor is).
# Keys are unencrypted and readable by the owner only: never use them for a release.
set -euo pipefail

usage() {
    sed -n '2,/^set -euo/p' "$0" | sed -e '/^set -euo/d' -e 's/^# \{0,1\}//' >&2
    exit "${1:-2}"
}

leaf=team
eku=codeSigning
intermediate=false
while (($#)); do
    case "$1" in
        --leaf) (($# >= 2)) || usage; leaf=$2; shift 2 ;;
        --eku) (($# >= 2)) || usage; eku=$2; shift 2 ;;
        --intermediate) intermediate=true; shift ;;
        -h|--help) usage 0 ;;
        --) shift; break ;;
        -*) echo "dev-signing.sh: unknown option $1" >&2; usage ;;
        *) break ;;
    esac
done
(($# >= 1 && $# <= 2)) || usage
dir=$1
team=${2:-QENTEAM001}

# Both go into a certificate subject and file names: no separators allowed.
[[ $team =~ ^[A-Za-z0-9]+$ ]] || { echo "dev-signing.sh: TEAM must be letters and digits" >&2; exit 2; }
[[ $leaf =~ ^[A-Za-z0-9_-]+$ ]] || { echo "dev-signing.sh: NAME must be letters, digits, _ or -" >&2; exit 2; }
[[ $eku =~ ^[A-Za-z0-9,]+$ ]] || { echo "dev-signing.sh: USAGES must be a comma-separated list" >&2; exit 2; }

openssl=${OPENSSL:-openssl}
mkdir -p "$dir"
umask 077
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/extensions.cnf" <<EOF
[req]
distinguished_name = subject

[subject]

[ca]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always

[leaf]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
EOF
if [[ $eku != none ]]; then
    echo "extendedKeyUsage = $eku" >>"$work/extensions.cnf"
fi

# A new anchor makes every certificate issued under the old one useless.
fresh_anchor=false
present() { ! $fresh_anchor && [[ -s $dir/$1.pem && -s $dir/$1.key ]]; }

new_key() {
    "$openssl" genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/$1.key" 2>/dev/null
}

# issue NAME SUBJECT ISSUER SECTION DAYS: DIR/NAME.{pem,key} signed by DIR/ISSUER.{pem,key}
issue() {
    local name=$1 subject=$2 issuer=$3 section=$4 days=$5
    new_key "$name"
    "$openssl" req -new -config "$work/extensions.cnf" -key "$work/$name.key" -subj "$subject" -out "$work/$name.csr"
    "$openssl" x509 -req -in "$work/$name.csr" -CA "$dir/$issuer.pem" -CAkey "$dir/$issuer.key" \
        -set_serial "0x$("$openssl" rand -hex 16)" -days "$days" \
        -extfile "$work/extensions.cnf" -extensions "$section" -out "$work/$name.pem" 2>/dev/null
    mv "$work/$name.key" "$dir/$name.key"
    mv "$work/$name.pem" "$dir/$name.pem"
}

if ! present anchor; then
    fresh_anchor=true
    new_key anchor
    "$openssl" req -new -x509 -key "$work/anchor.key" -subj "/O=QEN Development/CN=QEN Development Root" \
        -days 3650 -set_serial "0x$("$openssl" rand -hex 16)" \
        -config "$work/extensions.cnf" -extensions ca -out "$work/anchor.pem"
    mv "$work/anchor.key" "$dir/anchor.key"
    mv "$work/anchor.pem" "$dir/anchor.pem"
fi

issuer=anchor
if $intermediate; then
    present intermediate ||
        issue intermediate "/O=QEN Development/CN=QEN Development Code Signing CA" anchor ca 3650
    issuer=intermediate
fi

present "$leaf" ||
    issue "$leaf" "/O=QEN Development/OU=$team/CN=QEN Development: $team" "$issuer" leaf 825

chmod 0644 "$dir"/*.pem
