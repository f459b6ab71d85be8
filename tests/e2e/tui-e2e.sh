#!/usr/bin/env bash
# Drives the whole program in tmux the way a user would: the terminal front end, the real service,
# the yt-dlp stand-in on PATH (YouTube cannot be reached from a test) and the real FFmpeg.
#
# At 120×62 it moves through the controls (Esc leaves the search box, the arrows pass a closed
# drop-down by, the key help), cancels a hanging search with Esc and replaces one with a new
# query, searches with Turkish letters, downloads two results, stops a second batch, follows row 9
# of a twelve-row batch with its counts, speed, failure reasons and a row the archive skipped,
# stops that batch with a mouse click, and quits during a batch only after saying yes (Esc never
# quits). At 80×24 it checks the key hint, a row with a long title and an hour-long row, three
# songs of one artist told apart in the queue, the start button that follows the selection at
# once, columns that stay put while a row converts, clicks that do not scroll the page, and then
# ends the program from outside through "/exit": the terminal must come back as it was, with a
# line that says so. At 60×20 it checks titles at that width, terminal controls in a title, the
# key help wrapped, text boxes after a resize and the screen below the smallest size; at 40×12
# the key help scrolled; then eight colours (TERM=xterm), NO_COLOR, and COLORTERM=truecolor from
# an xterm and from GNU screen; and at last the program killed outright during a batch, from an
# interactive shell whose prompt must follow the front end's last line.
#
# Every step waits for what the screen shows, never for a fixed time. Every screen it checks is
# kept as a snapshot (plain text, and with colours as .ans).
#
#   tui-e2e.sh ZELVORINE FAKE_YTDLP SNAPSHOT_FOLDER
set -euo pipefail

program=$1
fake=$2
snapshots=$3

ffmpeg=$(command -v ffmpeg || true)
[ -n "$ffmpeg" ] || { echo "ffmpeg is not installed"; exit 1; }
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 1; }

export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset TMUX
work=$(mktemp -d)
sock="$work/tmux.sock"
cleanup() {
  tmux -S "$sock" kill-server 2>/dev/null || true
  [ -f "$work/fake.pid" ] && kill "$(cat "$work/fake.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

rm -rf "$snapshots"
mkdir -p "$snapshots" "$work/bin" "$work/data" "$work/home" "$work/config"
ln -s "$fake" "$work/bin/yt-dlp"
# With the runtime on PATH too, the setup run at start finds everything and fetches nothing.
ln -s "$(dirname "$fake")/fake-deno" "$work/bin/deno"
ln -s "$ffmpeg" "$work/bin/ffmpeg"
# The desktop notification of a finished batch lands in a file.
printf '#!/bin/sh\nprintf "%%s|" "$@" >>"%s/notified"\necho >>"%s/notified"\n' "$work" "$work" \
  >"$work/bin/notify-send"
chmod +x "$work/bin/notify-send"
music="$work/home/Müzik Arşivi"
# The front end starts in the folder the desktop's user-dirs setting names for music.
printf 'XDG_MUSIC_DIR="$HOME/Müzik Arşivi"\n' >"$work/config/user-dirs.dirs"

hit() {  # title artist uploader url duration: one line of search output, as a JSON string's text
  printf '{\\"title\\":\\"%s\\",\\"artist\\":\\"%s\\",\\"uploader\\":\\"%s\\",\\"webpage_url\\":\\"%s\\",\\"duration\\":%s}\\n' "$@"
}
ok_download='{"out":"[youtube] x: Downloading webpage\n"},
  {"out":"[download] Destination: x.webm\n"},{"out":"[download]  42.0% of 3.00MiB at 1MiB/s\n"},
  {"sleep":0.8},{"out":"[download] 100% of 3.00MiB in 00:01\n"},
  {"out":"[ExtractAudio] Destination: x.mp3\n"},{"sleep":0.8}'
# Conversion takes a while, so that the queue is seen in "Dönüştürülüyor".
slow_convert='{"out":"[download] Destination: x.webm\n"},{"out":"[download]  42.0% of 3.00MiB at 1MiB/s\n"},
  {"sleep":1.5},{"out":"[download] 100% of 3.00MiB in 00:01\n"},
  {"out":"[ExtractAudio] Destination: x.mp3\n"},{"sleep":2.5}'
hang='{"pid":"'"$work"'/fake.pid"},{"out":"[download]   5.0% of 3.00MiB\n"},{"sleep":120}'
hang_reporting='{"pid":"'"$work"'/fake.pid"},
  {"out":"[download]  12.0% of    3.52MiB at    1.20MiB/s ETA 00:41\n"},{"sleep":120}'
twelve=$(for i in 01 02 03 04 05 06 07 08 09 10 11 12; do
  hit "Parça $i" 'Onlu Liste' '' "https://www.youtube.com/watch?v=r$i" 2$i
done)
write_scenario() {  # the rules for v=bbb, and for the rows of the twelve but 3, 4, 5 and 9
  cat >"$work/scenario.json" <<EOF
{"rules": [
 {"match": "ytsearch60:Grup Örnek", "actions": [{"out": "$(
   hit 'Grup Örnek - Yağmur Sonrası (Official Video)' '' 'Grup Örnek Resmi' 'https://www.youtube.com/watch?v=aaa' 215.6
   hit 'Gece Yolcusu' 'Grup Örnek' '' 'https://www.youtube.com/watch?v=bbb' 245
   hit 'Uzun Yol' 'Grup Örnek' '' 'https://www.youtube.com/watch?v=ccc' 610
   hit 'Grup Örnek - Yağmur Sonrası (Remix)' '' 'DJ' 'https://www.youtube.com/watch?v=ddd' 200
   hit 'Grup Örnek kısa' '' 'X' 'https://www.youtube.com/watch?v=eee' 30
   hit 'Grup Örnek Tüm Albüm' '' 'X' 'https://www.youtube.com/watch?v=fff' 3725
 )"}]},
 {"match": "ytsearch60:Onlu Liste", "actions": [{"out": "$twelve"}]},
 {"match": "ytsearch60:Uzun Yollar", "actions": [{"out": "$(
   hit 'Uzun Yollar ve Dağ Başında Bekleyen Sevdiğime Yazılmış Çok Uzun Adlı Bir Türkü' 'Grup Örnek' '' 'https://www.youtube.com/watch?v=uuu' 250
   hit 'Uzun Yollar Konseri' 'Grup Örnek' '' 'https://www.youtube.com/watch?v=kkk' 3725
 )"}]},
 {"match": "ytsearch60:Yavaş", "actions": [{"pid": "$work/search.pid"}, {"sleep": 120}]},
 {"match": "ytsearch60:Barış Manço", "actions": [{"out": "$(
   hit 'Barış Manço - Gülpembe' 'Barış Manço' '' 'https://www.youtube.com/watch?v=bm1' 245
   hit 'Barış Manço - Dağlar Dağlar' 'Barış Manço' '' 'https://www.youtube.com/watch?v=bm2' 245
   hit 'Barış Manço - Arkadaşım Eşek' 'Barış Manço' '' 'https://www.youtube.com/watch?v=bm3' 245
 )"}]},
 {"match": "ytsearch60:KIRMIZI", "actions": [{"out": "$(
   hit '\\u001b[31mKIRMIZI\\u001b[0m Gül\\u009b2J' 'KIRMIZI' '' 'https://www.youtube.com/watch?v=red' 245
 )"}]},
 {"match": "v=bm", "actions": [$slow_convert]},
 {"match": "v=aaa", "actions": [$ok_download]},
 {"match": "v=bbb", "actions": [$1]},
 {"match": "v=ccc", "actions": [$ok_download]},
 {"match": "v=r04", "actions": [{"out": "ERROR: [youtube] r04: Private video. Sign in if you've been granted access to this video\n"}], "exit": 1},
 {"match": "v=r03", "actions": [{"out": "[download] Parça 03 has already been recorded in the archive\n"}]},
 {"match": "v=r05", "actions": [{"out": "ERROR: unable to download video data: HTTP Error 403: Forbidden\n"}], "exit": 1},
 {"match": "v=r09", "actions": [$hang_reporting]},
 {"match": "v=r", "actions": [${2:-$ok_download}]}
]}
EOF
}
write_scenario "$ok_download"

n=0
pane=tui
snap() {  # name: keeps the screen as it is now
  n=$((n + 1))
  local base
  base=$(printf '%s/%02d-%s' "$snapshots" "$n" "$1")
  tmux -S "$sock" capture-pane -p -t "$pane" >"$base.txt"
  tmux -S "$sock" capture-pane -p -e -t "$pane" >"$base.ans"
}
screen() { tmux -S "$sock" capture-pane -p -t "$pane"; }
queue() { screen | sed -n '/03  İndirme merkezi/,$p'; }
keys() { tmux -S "$sock" send-keys -t "$pane" "$@"; }
fail() {
  echo "FAIL: $*"
  snap failure || true
  echo "---- screen ----"
  cat "$(ls "$snapshots"/*failure.txt | tail -1)" || true
  exit 1
}
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
until_true() {  # seconds description command...: waits until the command succeeds
  local deadline=$(($(now_ms) + $1 * 1000)) what=$2
  shift 2
  until "$@"; do
    [ "$(now_ms)" -lt $deadline ] || fail "$what"
    sleep 0.1
  done
}
shows() { screen | grep -qF -- "$1"; }
wait_for() { until_true "${2:-20}" "the screen never showed: $1" shows "$1"; }
wait_gone() { until_true "${2:-20}" "the screen still shows: $1" eval '! shows "$1"'; }
count_is() { [ "$(screen | grep -cF -- "$1")" -eq "$2" ]; }
wait_count() { until_true "${3:-20}" "the screen never showed $2 lines with: $1" count_is "$1" "$2"; }
expect() { shows "$1" || fail "missing: $1"; }
expect_not() { ! shows "$1" || fail "unexpected: $1"; }
hint() { screen | tail -1; }
hint_has() { hint | grep -qF -- "$1"; }
wait_hint() { until_true 10 "the key hint never showed: $1" hint_has "$1"; }
running() {  # pid: alive and not merely waiting to be reaped
  [ -e "/proc/$1" ] && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]
}
# Buttons tell their state by colour only: the background of the 256-colour palette where the
# label starts is 231 with the focus, 186 when enabled, 237 when disabled.
button_bg() {
  tmux -S "$sock" capture-pane -p -e -t "$pane" |
    grep -oP "(?:\x1b\[[0-9;]*m)+(?=\Q $1 \E)" | tail -1 | grep -oP '48;5;\K[0-9]+' | tail -1
}
# The 256-colour foreground where a text starts.
colour_of() {
  tmux -S "$sock" capture-pane -p -e -t "$pane" |
    grep -oP "(?:\x1b\[[0-9;]*m)+(?=\Q$1\E)" | tail -1 | grep -oP '38;5;\K[0-9]+' | tail -1
}
bg_is() { [ "$(button_bg "$1")" = "$2" ]; }
wait_button() { until_true 10 "the button \"$1\" never got background $2" bg_is "$1" "$2"; }
# Where a text starts on the screen: "column row", both from 0 (the texts here are one column
# per character).
position() {
  local y=0 line
  while IFS= read -r line; do
    if [[ $line == *"$1"* ]]; then
      line=${line%%"$1"*}
      echo "${#line} $y"
      return
    fi
    y=$((y + 1))
  done < <(screen)
}
host_alive() {  # a window host started for this program
  local f exe
  for f in /proc/[0-9]*/cmdline; do
    IFS= read -r -d '' exe 2>/dev/null <"$f" || continue
    [[ $exe == *zelvorine-window ]] || continue
    [[ "$(tr '\0' '\n' 2>/dev/null <"$f")" == *"$base"* ]] && return 0
  done
  return 1
}
mouse() {  # button-code column row: one xterm mouse report (press 0, release 3)
  tmux -S "$sock" send-keys -t "$pane" -H 1b 5b 4d "$(printf '%02x' $((32 + $1)))" \
    "$(printf '%02x' $((33 + $2)))" "$(printf '%02x' $((33 + $3)))"
}

cat >"$work/tmux.conf" <<EOF
set -g default-terminal "tmux-256color"
set-hook -g alert-bell 'run-shell "echo bell >>$work/bell"'
EOF
environment=(env -u DISPLAY LANG=C.UTF-8 LC_ALL=C.UTF-8 HOME="$work/home"
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" PATH="$work/bin:/usr/bin:/bin"
  FAKE_YTDLP_SCENARIO="$work/scenario.json")
# A desktop session, as far as the front end can tell: the notification goes out.
tmux -S "$sock" -f "$work/tmux.conf" -u new-session -d -s tui -x 120 -y 62 \
  "${environment[@]}" WAYLAND_DISPLAY=zelvorine-test \
  sh -c '"$0"; echo $? >"$1"; sleep 60' "$program" "$work/exit-status"

# The first screen: every section, the defaults, and the state once the first poll came back.
wait_for "Hazır"
for text in "♫  ZELVORINE" "MUSIC ARCHIVE V5  /  Akıllı müzik arama" "01  Müzik keşfet" \
  "YouTube" "Müzikleri bul" "Tümünü seç" "Seçimi kaldır" \
  "[x] Akıllı filtre: müzik dışı içerikler ve uzun derlemeler gizlensin" \
  "60 saniyeden kısa, süresi belirsiz ve aynı isimli eserler her zaman gizlenir." \
  "02  Arşiv ayarları" "$music" "Klasör seç" "Format" "mp3" "Kalite" "320K" \
  "[ ] İndirme hakkım bulunan ve platformun izin verdiği içerikleri kullanıyorum." \
  "Motorları hazırla" "Toplu indirmeyi başlat" "Durdur" "03  İndirme merkezi" \
  "Müzik" "Durum" "İlerleme" "▸ Teknik ayrıntılar" \
  "Korumalı yayınlar yalnızca arama amaçlıdır. İlk kullanımda motorlar internetten otomatik" \
  "Enter: ara"; do
  expect "$text"
done
snap start

# Esc leaves the search box for the next control; the program stays.
keys Escape
wait_hint "←/→ veya Enter: seçenek"
[ ! -s "$work/exit-status" ] || fail "Esc in the search box ended the program"
snap esc-leaves-query

# Down three times from the search box passes the closed drop-down by without changing it.
keys BTab
wait_hint "Enter: ara"
keys Down Down Down
wait_button "Tümünü seç" 231
expect " YouTube       ▾ "
snap down-passes-source
# Sideways changes the choice; Enter opens the list, Esc closes it unchanged.
keys Up Up
wait_hint "←/→ veya Enter: seçenek"
keys Right
wait_for " SoundCloud    ▾ "
keys Left
wait_for " YouTube       ▾ "
keys Enter
wait_hint "Esc: kapat"
expect " Her ikisi"
snap open-list
keys Escape
wait_hint "←/→ veya Enter: seçenek"
expect " YouTube       ▾ "
expect_not " Her ikisi"
# The key help, and any key closes it.
keys '?'
wait_for "Tuşlar"
expect "q / Ctrl+C       çıkış (indirme veya arama sürerken sorulur)"
snap help
keys x
wait_gone "Tuşlar"

# A search that hangs shows a spinner and its seconds. Quitting asks; Esc cancels it, and its tool
# run ends.
keys BTab
wait_hint "Enter: ara"
keys C-u
keys -l "Yavaş"
keys Enter
matches() { screen | grep -qE -- "$1"; }
until_true 20 "the search line never counted its seconds" matches "Aranıyor\.\.\. [1-9][0-9]* sn · Esc: iptal"
until_true 10 "the slow search never ran" test -s "$work/search.pid"
snap searching
keys C-c
wait_for "Arama sürüyor. Çıkılsın mı? (e/h)"
keys h
wait_gone "Arama sürüyor. Çıkılsın mı?"
keys Escape
wait_for "Arama iptal edildi."
until_true 10 "the cancelled search's tool run goes on" eval '! running "$(cat "$work/search.pid")"'
[ ! -s "$work/exit-status" ] || fail "Esc in a running search ended the program"
# Once more; this time Enter with a new query replaces it: the old run ends, and what shows is
# the new query's hits.
rm -f "$work/search.pid"
keys Enter
until_true 10 "the slow search never ran again" test -s "$work/search.pid"
wait_for "Aranıyor..."
keys C-u
keys -l "Grup Örnek"
keys Enter
wait_for "3 filtrelenmiş eser. Boşluk veya Shift+oklar ile seçin."
until_true 10 "the replaced search's tool run goes on" eval '! running "$(cat "$work/search.pid")"'
expect "0 / 3 seçili"

# The search with Turkish letters, as it came out.
expect "[YouTube] Grup Örnek - Yağmur Sonrası (Official Video)  |  Grup Örnek Resmi  |  03:35"
expect "[YouTube] Gece Yolcusu  |  Grup Örnek  |  04:05"
expect "[YouTube] Uzun Yol  |  Grup Örnek  |  10:10"
expect_not "Remix"
expect_not "Tüm Albüm"
expect_not "Grup Örnek kısa"
snap results

# Select the first two results and start without the permit box: the service's refusal shows
# until a later action succeeds. Then tick the box and start the batch.
keys Tab Tab Tab Tab Tab Tab  # source, search, all, none, strict, results
# Esc twice outside a text box quits nothing and loses nothing.
keys Escape Escape Space
wait_count ' ● [YouTube]' 1
[ ! -s "$work/exit-status" ] || fail "Esc ended the program"
expect "3 filtrelenmiş eser."
keys Down Space
wait_count ' ● [YouTube]' 2
expect "2 / 3 seçili"
wait_button "Toplu indirmeyi başlat" 186  # the start button follows the selection at a tick
keys Tab Tab Tab Tab Tab Tab Enter  # dir, pick, fmt, quality, permit, start (setup is off)
wait_for "İzin onayı gerekli"
# An error, not a hint: in the error colour, without the HTTP code.
expect_not "(400)"
[ "$(colour_of "İzin onayı gerekli")" = 209 ] || fail "the refusal is not in the error colour"
snap refused
keys BTab Space  # permit
wait_for "[x] İndirme hakkım"
keys Tab Enter  # start
wait_gone "İzin onayı gerekli"
wait_count "Tamamlandı" 2 30
wait_for "Hazır"
wait_for "2/2 tamamlandı"
expect "[YouTube] Grup Örnek - Yağmur Sonrası (Official Video)  |  Grup Örnek Resmi  |  03:35"
[ "$(screen | grep -cF '100%')" -eq 2 ] || fail "both rows should show 100%"
# The end of a batch rings the bell and tells the desktop.
until_true 5 "no bell at the end of the batch" test -s "$work/bell"
until_true 5 "no desktop notification at the end of the batch" test -s "$work/notified"
grep -qF "ZELVORINE Music Archive|İndirme bitti: 2/2 tamamlandı|" "$work/notified" ||
  fail "notification: $(cat "$work/notified")"
# The log: open "Teknik ayrıntılar", which also gives the browser page's address.
keys Tab Tab Tab Enter  # stop, queue, details
wait_for "▾ Teknik ayrıntılar"
wait_for "Kuyruk sona erdi."
expect "Tarayıcı sayfası: http://127.0.0.1:"
expect "Tamamlandı: https://www.youtube.com/watch?v=bbb"
expect "[ExtractAudio] Destination: x.mp3"
snap log-end
keys PPage  # the first download's lines are above the box's end
wait_for "Tamamlandı: https://www.youtube.com/watch?v=aaa"
expect "[download]  42.0% of 3.00MiB at 1MiB/s"
[ -d "$music" ] || fail "the music folder was not created"
snap first-batch

# A second batch that hangs in its first download: "Durdur" ends it.
write_scenario "$hang"
keys BTab BTab BTab BTab BTab BTab BTab BTab BTab  # back to results
keys Up Space Down Down Space  # deselect the first row, select the third
wait_for " ● [YouTube] Uzun Yol"
wait_count ' ● [YouTube]' 2
wait_button "Toplu indirmeyi başlat" 186
keys Tab Tab Tab Tab Tab Tab Enter  # dir, pick, fmt, quality, permit, start
wait_for "5.0%"
wait_for "Çalışıyor"
expect "İndiriliyor"
expect "Bekliyor"
wait_for "0/2 tamamlandı"
snap second-batch-running
keys Tab Enter  # stop
wait_for "Durduruldu"
wait_for "İptal edildi"
wait_for "Hazır"
wait_for "0/2 tamamlandı · 1 durduruldu · 1 iptal edildi"
wait_for "İşlem sonucu:"
expect_not "Tamamlandı: https://www.youtube.com/watch?v=bbb"
snap second-batch-stopped
running "$(cat "$work/fake.pid")" && fail "the stopped download is still running"

# Twelve rows: two fail (4, 5), one is in the archive (3), five download, the ninth hangs as it
# reports its speed. The queue shows eight rows at a time and follows the ninth.
rm -f "$work/fake.pid"
write_scenario "$ok_download"
keys BTab BTab BTab BTab BTab BTab BTab BTab BTab BTab BTab BTab BTab  # back to the query
wait_hint "Enter: ara"
keys C-u
keys -l "Onlu Liste"
keys Enter
wait_for "12 filtrelenmiş eser."
keys Tab Tab Tab Enter  # source, search, all
wait_count ' ● [YouTube] Parça' 12
keys Tab Tab Tab Tab Tab Tab Tab Tab  # none, strict, results, dir, pick, fmt, quality, permit
wait_button "Toplu indirmeyi başlat" 186
keys Tab Enter
until_true 30 "the ninth row never started" test -s "$work/fake.pid"
wait_for "5/12 tamamlandı · 2 hata · 1 atlandı"
wait_for "İndiriliyor: 1.20 MiB/s · kalan 00:41"
queue_row() { queue | grep -F "Parça $1"; }
queue_row 09 | grep -qF "İndiriliyor" || fail "row 9 is not shown as the active row"
queue_row 04 | grep -qF "Hata · Video gizli" || fail "row 4 lacks its reason"
queue_row 05 | grep -qF "Hata · HTTP 403: erişim yok" || fail "row 5 lacks its reason"
! queue_row 01 >/dev/null || fail "the queue did not scroll away from its top"
# The row the archive skipped says so, and the screen says how to download it again.
queue_row 03 | grep -qF "Arşivde mevcut" || fail "row 3 is not shown as skipped"
queue_row 03 | grep -qF "atlandı" || fail "row 3 is not shown as skipped"
expect ".archive-mp3.txt dosyasından satırlarını silin."
queue | grep -qF "↑" || fail "no mark of the rows above"
snap queue-follows-row-9

# A mouse click on "Durdur" stops the batch, and the screen follows at the next ticks without
# any key: press, wait until the press was handled, release, then nothing but waiting.
read -r x y < <(position " Durdur ")
[ -n "$y" ] || fail "no Durdur on the screen"
mouse 0 $((x + 2)) "$y"
wait_button "Durdur" 231
released=$(now_ms)
mouse 3 $((x + 2)) "$y"
until_true 3 "the screen did not follow the stop after the click" shows "Durduruldu"
[ $(($(now_ms) - released)) -le 2000 ] || fail "the stop took more than 2 s to show"
wait_for "İptal edildi"
wait_for "Hazır"
snap clicked-stop
running "$(cat "$work/fake.pid")" && fail "the clicked stop left the download running"

# Quitting while a download runs asks first; "h" keeps going, "e" stops the download and quits.
# (The shell in the pane stays on, so that no hang-up of the terminal kills the download in its
# place.)
rm -f "$work/fake.pid" "$work/exit-status"
write_scenario "$hang" "$hang"
wait_button "Toplu indirmeyi başlat" 186
keys BTab Enter  # start
until_true 30 "the third batch did not start its download" test -s "$work/fake.pid"
wait_for "Çalışıyor"
keys q
wait_for "İndirme sürüyor. Durdurup çıkılsın mı? (e/h)"
snap quit-question
keys h
wait_gone "Durdurup çıkılsın mı?"
expect "Çalışıyor"
running "$(cat "$work/fake.pid")" || fail "answering no stopped the download"
keys C-c
wait_for "Durdurup çıkılsın mı?"
keys e
until_true 10 "the program did not end after e" test -s "$work/exit-status"
status=$(cat "$work/exit-status")
[ "$status" = 0 ] || fail "the program ended with status $status"
until_true 5 "quitting left the download running" eval '! running "$(cat "$work/fake.pid")"'
# The terminal is handed back clean: no report of a sanitizer build or a crash on it.
wait_gone "03  İndirme merkezi"
snap after-quit
expect_not "Sanitizer"
expect_not "runtime error"

# ---- 80×24 ------------------------------------------------------------------------------------
# The program runs from a shell that notes the terminal's settings before and after; after the
# program it waits for a go-ahead (the window host gone) and becomes an interactive shell.
pane=narrow
rm -f "$work/fake.pid"
tmux -S "$sock" new-session -d -s narrow -x 80 -y 24 "${environment[@]}" sh -c '
  stty -a >"$1/stty-before"
  "$0"
  echo $? >"$1/exit-narrow"
  while [ ! -e "$1/go" ]; do sleep 0.1; done
  stty -a >"$1/stty-after"
  PS1="kabuk$ " exec sh -i' "$program" "$work"
wait_hint "Ctrl+C: çıkış"
snap narrow-start
keys Escape
wait_hint "q: çıkış"
hint | grep -qF "←/→ veya Enter: seçenek · ↑/↓: gezin · F1/?: yardım · q: çıkış" ||
  fail "the key hint is cut: $(hint)"
keys Tab  # search
wait_hint "Enter: çalıştır"
hint | grep -qE "F1/\?: yardım .* q: çıkış *$" || fail "the key hint is cut: $(hint)"
snap narrow-hint
# Untick the strict filter so that an hour-long result is listed, then search.
keys Tab Tab Tab Space  # all, none, strict
wait_for "[ ] Akıllı filtre"
keys BTab BTab BTab BTab BTab  # none, all, search, source, query
wait_hint "Enter: ara"
keys C-u
keys -l "Uzun Yollar"
keys Enter
wait_for "2 filtrelenmiş eser."
# A row too long for the screen keeps the song's title longest: source, artist and duration give
# way first; a row that fits stays whole.
screen | grep -F "   Uzun Yollar ve Dağ Başında Bekleyen" | grep -qF "…" ||
  fail "the long title lost its place: $(screen | grep -F 'Uzun Yollar ve')"
expect_not "[YouTube] Uzun Yollar ve"
expect "[YouTube] Uzun Yollar Konseri  |  Grup Örnek  |  1:02:05"
snap narrow-long-title
# Three songs of one artist: at 80 columns the queue tells them apart by their own titles. The
# start button follows the selection at once: Tab reaches it right after "Tümünü seç", and a
# second Enter while the batch starts shows nothing. The view moves to the download centre.
keys C-u
keys -l "Barış Manço"
keys Enter
wait_for "3 filtrelenmiş eser."
# All in one go, well within a poll's second: source, search, all (Enter), none, strict, results,
# dir, pick, fmt, quality, permit (Space), start (Enter twice). Were the start button still off,
# Tab would pass it by.
keys Tab Tab Tab Enter Tab Tab Tab Tab Tab Tab Tab Tab Space Tab Enter Enter
wait_for "İndirme merkezi"
wait_for "0/3 tamamlandı"
for song in Gülpembe "Dağlar Dağlar" "Arkadaşım Eşek"; do
  queue | grep -qF "$song" || fail "the queue row of $song lost its title"
done
snap narrow-centre
# The columns stay where they are while a row converts.
read -r before _ < <(position "İlerleme")
wait_for "Dönüştürülüyor"
read -r during _ < <(position "İlerleme")
[ "$before" = "$during" ] || fail "the queue's columns moved: $before -> $during"
snap narrow-converting
wait_count "Tamamlandı" 3 40
wait_for "Hazır"
expect_not "İşlem sürüyor"
keys Tab Tab Tab Tab  # stop, queue, details, query
wait_hint "Enter: ara"

# A click acts where it lands: the page does not scroll first, so a second click at the same spot
# hits the same row.
for _ in 1 2 3 4 5 6; do mouse 64 10 10; done  # the wheel, up to the top
wait_for "♫  ZELVORINE"
for _ in 1 2 3 4; do mouse 65 10 10; done  # and down, until the results are cut at the top
wait_gone "[YouTube] Barış Manço - Gülpembe"
read -r _ y < <(position "[YouTube] Barış Manço - Arkadaşım Eşek")
[ -n "$y" ] || fail "no result row in view after scrolling"
row_before=$(screen | sed -n "$((y + 1))p")
[[ $row_before == *" ● "* ]] || fail "the row is not selected before the clicks: $row_before"
mouse 0 10 "$y"
mouse 3 10 "$y"
until_true 5 "the click did not toggle the row" eval \
  '[ "$(screen | sed -n "$((y + 1))p")" != "$row_before" ]'
screen | sed -n "$((y + 1))p" | grep -qF "Arkadaşım Eşek" || fail "the page moved under the click"
mouse 0 10 "$y"
mouse 3 10 "$y"
until_true 5 "the second click hit another row" eval \
  '[ "$(screen | sed -n "$((y + 1))p")" = "$row_before" ]'
snap narrow-clicks
keys BTab BTab BTab BTab BTab BTab  # strict, none, all, search, source, query
wait_hint "Enter: ara"

# Tab to the last control: the page scrolls to keep it in view; it opens the log and the address.
keys BTab  # details: the order wraps around
wait_for "▸ Teknik ayrıntılar"
keys Enter
wait_for "Tarayıcı sayfası:"
base=$(screen | grep -oE 'http://127\.0\.0\.1:[0-9]+/[0-9a-f]+' | head -1)
[ -n "$base" ] || fail "no address of the browser page"
snap narrow-details

# "/exit" from outside, as the browser page's "Uygulamayı kapat" does.
hostport=${base#http://}
hostport=${hostport%%/*}
exec 3<>"/dev/tcp/${hostport%:*}/${hostport#*:}"
printf 'POST /%s/exit HTTP/1.1\r\nHost: %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n' \
  "${base##*/}" "$hostport" >&3
timeout 5 cat <&3 >/dev/null || true
exec 3<&-
until_true 10 "the program did not end after /exit" test -s "$work/exit-narrow"
until_true 10 "the window host outlived the program" eval '! host_alive'
# The front end said that the program has ended.
wait_for "ZELVORINE Music Archive sona erdi."
expect_not "yarıda kesildi"
touch "$work/go"
wait_for "kabuk$"
state=$(tmux -S "$sock" display -p -t narrow '#{alternate_on} #{mouse_any_flag} #{cursor_flag}')
[ "$state" = "0 0 1" ] || fail "alternate screen, mouse mode, cursor: $state (want 0 0 1)"
expect_not "03  İndirme merkezi"
expect_not "Sanitizer"
expect_not "runtime error"
until_true 5 "the shell did not note the terminal's settings" test -s "$work/stty-after"
diff "$work/stty-before" "$work/stty-after" || fail "the terminal's settings were not restored"
keys -l "echo yazıyor"
keys Enter
wait_for "kabuk$ echo yazıyor"
wait_count "yazıyor" 2
snap after-exit

# ---- other sizes and terminals --------------------------------------------------------------
# Each runs its own program in a pane of the given size; q ends it.
session() {  # name columns lines [VAR=value...]
  local name=$1 x=$2 y=$3
  shift 3
  pane=$name
  tmux -S "$sock" new-session -d -s "$name" -x "$x" -y "$y" "${environment[@]}" "$@" \
    sh -c '"$0"; echo $? >"$1"; sleep 60' "$program" "$work/exit-$name"
}
quit_session() {  # out of a text box first, where q would be typed
  keys Escape
  keys q
  until_true 10 "the program in $pane did not end after q" test -s "$work/exit-$pane"
}
# The escape sequences just before the first place a text starts (attributes and colours).
sgr_before() {
  tmux -S "$sock" capture-pane -p -e -t "$pane" |
    grep -oP "(?:\x1b\[[0-9;]*m)+(?=\Q$1\E)" | head -1
}
sgr_has() {  # text code: the text's attributes include the SGR code (e.g. 7 reverse, 2 dim)
  sgr_before "$1" | grep -qP "\[(?:[0-9;]*;)?$2(?:;[0-9;]*)?m"
}

# 60×20: the results keep the songs' titles, titles are cleaned of terminal controls, the key
# help wraps, and after a resize the text boxes show their text from the start.
session small 60 20
wait_hint "Ctrl+C: çıkış"
keys Enter  # the default query, "Barış Manço"
wait_for "3 filtrelenmiş eser."
for song in Gülpembe "Dağlar Dağlar" "Arkadaşım Eşek"; do
  screen | grep -F "$song" | grep -qF "  |  Barış Manço  |  04:05" || fail "the row of $song"
done
snap small-results
keys C-u
keys -l "KIRMIZI"
keys Enter
wait_for "1 filtrelenmiş eser."
expect "KIRMIZI Gül  |  KIRMIZI  |  04:05"
expect_not "[31m"
expect_not "[0m"
expect_not "2J"
snap small-controls
keys Escape '?'
wait_for "Tuşlar"
# "Enter" and what it does take two lines here.
screen | grep -F "Enter" | grep -qF "düğmeye basın" || fail "no help line for Enter"
expect "açılır listeyi açın"
screen | grep -F "açılır listeyi açın" | grep -qvF "Enter" || fail "the help was not wrapped"
snap small-help
keys x
wait_gone "Tuşlar"
# A long folder in its box shows its end; wider, the whole; narrow again, the end (the cursor).
keys Tab Tab Tab Tab Tab Tab  # search, all, none, strict, results, dir
wait_hint "Tab: sonraki"
keys C-u
keys -l "/home/Müzik/Arşiv 2024/çok uzun bir klasör adı/alt klasör/son"
wait_for "alt klasör/son"
expect_not "/home/Müzik/Arşiv"
tmux -S "$sock" resize-window -t small -x 110 -y 20
wait_for " /home/Müzik/Arşiv 2024/çok uzun bir klasör adı/alt klasör/son "
tmux -S "$sock" resize-window -t small -x 60 -y 20
# The wide screen cut at 60 columns shows the start and not the end, so waiting for the end waits
# for the redrawn screen (a wait for the start to go can end on a capture taken mid-resize).
wait_for "alt klasör/son"
expect_not "/home/Müzik/Arşiv 2024/çok"
snap small-resized
# Below the smallest size the screen says so, and q still quits.
tmux -S "$sock" resize-window -t small -x 36 -y 10
wait_for "Pencere çok küçük"
expect "36×10 (en az 40×12)"
snap too-small
quit_session

# 40×12: the key help scrolls down to its last lines.
session tiny 40 12
wait_hint "Ctrl+C: çıkış"
keys F1
wait_for "Tuşlar"
expect_not "q / Ctrl+C"
hint_has "kaydır" || fail "the help does not say that it scrolls: $(hint)"
page_to() { shows "$1" || { keys NPage; false; }; }
until_true 10 "the help never scrolled to its quit line" page_to "q / Ctrl+C"
snap tiny-help
keys x
wait_gone "q / Ctrl+C"
keys Escape  # out of the search box
quit_session

# Eight colours (TERM=xterm): focus in reverse video, disabled buttons dim, boxes on blue, and
# errors in red after a word that marks them.
session basic 100 40 TERM=xterm
wait_for "Hazır"
sgr_has " Barış Manço" 7 || fail "the focused box is not in reverse video: $(sgr_before " Barış Manço" | cat -v)"
sgr_has " Toplu indirmeyi başlat" 2 || fail "the disabled button is not dim"
sgr_has " $music" 44 || fail "the folder box has no background"
keys Tab Tab  # source, search
until_true 5 "the focused button is not in reverse video" sgr_has " Müzikleri bul" 7
keys Tab Tab Tab Tab Tab Tab Enter  # all, none, strict, results, dir, pick
wait_for "Hata: Klasör seçme penceresi yok; yolu yazın"
sgr_has "Hata: Klasör" 31 || fail "the error is not red"
# Without a dialog the folder is typed: the focus went to its box.
until_true 5 "the folder box did not take the focus" sgr_has " $music" 7
snap basic-colours
quit_session

# NO_COLOR: no colour at all; focus still in reverse video, errors marked by the word.
session nocolour 100 40 NO_COLOR=1
wait_for "Hazır"
tmux -S "$sock" capture-pane -p -e -t nocolour |
  grep -qP '\x1b\[(?:[0-9;]*;)?(?:3[0-7]|4[0-7]|9[0-7]|10[0-7]|38|48)[;m]' &&
  fail "colours under NO_COLOR"
sgr_has " Barış Manço" 7 || fail "the focused box is not in reverse video under NO_COLOR"
keys Tab Tab Tab Tab Tab Tab Tab Tab Enter
wait_for "Hata: Klasör seçme penceresi yok; yolu yazın"
snap no-colour
quit_session

# COLORTERM=truecolor is trusted from an xterm, not from GNU screen.
rgb_drawn() { tmux -S "$sock" capture-pane -p -e -t "$pane" | grep -qP '\x1b\[[0-9;]*38;2;'; }
session direct 100 40 TERM=xterm-256color COLORTERM=truecolor
wait_for "Hazır"
rgb_drawn || fail "no 24-bit colours from an xterm that announces them"
quit_session
session screen 100 40 TERM=screen-256color COLORTERM=truecolor
wait_for "Hazır"
rgb_drawn && fail "24-bit colours under GNU screen"
sgr_before " Müzikleri bul" | grep -qF '48;5;' || fail "no 256 colours under GNU screen"
snap screen-colours
quit_session

# ---- the program killed outright, during a batch, from an interactive shell -----------------
# The terminal comes back at once, one line says the program ended and its batch was cut off,
# and the shell's prompt follows that line.
pane=killed
rm -f "$work/fake.pid"
write_scenario "$ok_download" "$hang"
tmux -S "$sock" new-session -d -s killed -x 80 -y 24 "${environment[@]}" sh -c '
  "$0"
  PS1="kabuk$ " exec sh -i' "$program"
wait_hint "Ctrl+C: çıkış"
keys C-u
keys -l "Onlu Liste"
keys Enter
wait_for "12 filtrelenmiş eser."
keys Tab Tab Tab Enter  # source, search, all
keys Tab Tab Tab Tab Tab Tab Tab Tab Space  # none, strict, results, dir, pick, fmt, quality, permit
wait_for "[x] İndirme hakkım"
keys Tab Enter  # start
until_true 30 "the batch did not start its download" test -s "$work/fake.pid"
wait_for "Çalışıyor"
service=$(pgrep -P "$(tmux -S "$sock" display -p -t killed '#{pane_pid}')" -x zelvorine)
[ -n "$service" ] || fail "no program under the pane's shell"
kill -9 "$service"
wait_for "kabuk$" 10
wait_for "ZELVORINE Music Archive sona erdi; süren indirme yarıda kesildi."
ended=$(screen | grep -nF "sona erdi;" | cut -d: -f1)
prompt=$(screen | grep -nF 'kabuk$' | tail -1 | cut -d: -f1)
[ "$ended" -lt "$prompt" ] || fail "the prompt came before the line (lines $ended, $prompt)"
state=$(tmux -S "$sock" display -p -t killed '#{alternate_on} #{mouse_any_flag} #{cursor_flag}')
[ "$state" = "0 0 1" ] || fail "alternate screen, mouse mode, cursor: $state (want 0 0 1)"
expect_not "03  İndirme merkezi"
snap killed
kill "$(cat "$work/fake.pid")" 2>/dev/null || true

# Without a terminal the window host waits for the end of its input; a service that has gone
# ends that wait too.
mkfifo "$work/input"
exec 4<>"$work/input"
"$(dirname "$program")/zelvorine-window" "$base" <"$work/input" &
host=$!
until_true 10 "a window host without a terminal outlived its service" eval '! running $host'
exec 4<&-
echo "PASS: snapshots in $snapshots"
