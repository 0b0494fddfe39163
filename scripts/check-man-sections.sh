#!/bin/sh
# Checks that the Japanese man page has the English one's sections and
# subsections, in the same order, under their Japanese headings.
# Usage: check-man-sections.sh ENGLISH_PAGE JAPANESE_PAGE (either may be gzipped).
set -eu
[ $# -eq 2 ] || { echo "usage: $0 ENGLISH_PAGE JAPANESE_PAGE" >&2; exit 2; }

headings() { zcat -f "$1" | sed -n 's/^\.\(SH\|SS\) \(.*\)$/\1 \2/p' | tr -d '"'; }

# Each English heading and the Japanese one that stands for it; JSON Lines
# and OpenMetrics keep their names, and one missing here stays English and fails.
translated=$(headings "$1" | sed \
    -e 's/^SH NAME$/SH 名前/' \
    -e 's/^SH SYNOPSIS$/SH 書式/' \
    -e 's/^SH DESCRIPTION$/SH 説明/' \
    -e 's/^SS The window$/SS ウィンドウ/' \
    -e 's/^SH OPTIONS$/SH オプション/' \
    -e 's/^SS Servers$/SS サーバー/' \
    -e 's/^SS Requests$/SS 要求/' \
    -e 's/^SS Network Time Security$/SS NTS/' \
    -e 's/^SS Output$/SS 出力形式/' \
    -e 's/^SS Other$/SS その他/' \
    -e 's/^SH OUTPUT$/SH 出力/' \
    -e 's/^SS Text$/SS テキスト/' \
    -e 's/^SS Several servers$/SS 複数のサーバー/' \
    -e 's/^SS Error codes$/SS エラーコード/' \
    -e 's/^SH MONITORING PLUGIN$/SH 監視プラグイン/' \
    -e 's/^SH NETWORK TIME SECURITY$/SH NTSによる認証/' \
    -e 's/^SH ENVIRONMENT$/SH 環境変数/' \
    -e 's/^SH EXIT STATUS$/SH 終了ステータス/' \
    -e 's/^SH FILES$/SH ファイル/' \
    -e 's/^SH EXAMPLES$/SH 例/' \
    -e 's/^SH SEE ALSO$/SH 関連項目/')

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
echo "$translated" > "$tmp/expected"
headings "$2" > "$tmp/actual"
if ! diff -u "$tmp/expected" "$tmp/actual" >&2; then
    echo "check-man-sections.sh: $2 does not have the sections of $1 (above: - expected, + found)" >&2
    exit 1
fi
echo "check-man-sections.sh: $(wc -l < "$tmp/actual") headings match"
