#!/bin/sh
# The closing line of a test run: how many test functions were skipped, and
# why, read from the Qt Test "SKIP   :" lines that ctest kept of the last run.
set -eu
log="${1:-build}/Testing/Temporary/LastTest.log"
[ -r "$log" ] || exit 0
grep -a '^SKIP   :' "$log" | awk '
    /no namespaces for this test/ { n["名前空間を作れないため"]++; next }
    /no real peer/                { n["実際のサーバーを用意できないため"]++; next }
    /IPv6/                        { n["IPv6が使えないため"]++; next }
    /locale/                      { n["ロケールがないため"]++; next }
    /SNTP_SCREENSHOTS/            { n["画面写真を撮る指定がないため"]++; next }
                                  { n["その他の理由で"]++ }
    END {
        line = ""
        for (why in n)
            line = line (line == "" ? "" : "、") why " " n[why] " 件"
        print(line == "" ? "省略したテスト関数はありません" : line "を省略しました")
    }'
