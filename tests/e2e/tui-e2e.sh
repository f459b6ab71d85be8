#!/usr/bin/env bash
# Drives the whole program in tmux the way a user would: the terminal front end, the real service,
# the yt-dlp stand-in on PATH (YouTube cannot be reached from a test) and the real FFmpeg.
#
# At 120×62 it moves through the controls (Esc leaves the search box, the arrows pass a closed
# drop-down by, the key help), searches with Turkish letters, downloads two results, stops a
# second batch, follows row 9 of a twelve-row batch with its counts, speed and failure reasons,
# stops that batch with a mouse click, and quits during a batch only after saying yes. At 80×24 it
# checks the key hint, a row with a long title and an hour-long row, and then ends the program
# from outside through "/exit": the terminal must come back as it was.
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
expect "q / Esc / Ctrl+C  çıkış (indirme sürerken sorulur)"
snap help
keys x
wait_gone "Tuşlar"

# Search from the query box with Turkish letters; Enter searches.
keys BTab
wait_hint "Enter: ara"
keys C-u
keys -l "Grup Örnek"
keys Enter
wait_for "3 filtrelenmiş eser. Boşluk veya Shift+oklar ile seçin."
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
keys Space Down Space
wait_count ' ● [YouTube]' 2
wait_button "Toplu indirmeyi başlat" 186  # the start button follows the selection at a tick
keys Tab Tab Tab Tab Tab Tab Enter  # dir, pick, fmt, quality, permit, start (setup is off)
wait_for "(400) İzin onayı gerekli"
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
keys Escape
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
wait_hint "q/Esc: çıkış"
hint | grep -qF "←/→ veya Enter: seçenek · ↑/↓: gezin · F1/?: yardım · q/Esc: çıkış" ||
  fail "the key hint is cut: $(hint)"
keys Tab  # search
wait_hint "Enter: çalıştır"
hint | grep -qE "F1/\?: yardım .* q/Esc: çıkış *$" || fail "the key hint is cut: $(hint)"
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
# The long title gives way; artist and duration stay whole at the end of the row.
screen | grep -F "[YouTube] Uzun Yollar ve Dağ Başında" | grep -qF "…  |  Grup Örnek  |  04:10" ||
  fail "the long row lost its duration"
expect "[YouTube] Uzun Yollar Konseri  |  Grup Örnek  |  1:02:05"
snap narrow-long-title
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
host_alive() {  # a window host started for this program
  local f exe
  for f in /proc/[0-9]*/cmdline; do
    IFS= read -r -d '' exe 2>/dev/null <"$f" || continue
    [[ $exe == *zelvorine-window ]] || continue
    [[ "$(tr '\0' '\n' 2>/dev/null <"$f")" == *"$base"* ]] && return 0
  done
  return 1
}
until_true 10 "the window host outlived the program" eval '! host_alive'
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

# Without a terminal the window host waits for the end of its input; a service that has gone
# ends that wait too.
mkfifo "$work/input"
exec 4<>"$work/input"
"$(dirname "$program")/zelvorine-window" "$base" <"$work/input" &
host=$!
until_true 10 "a window host without a terminal outlived its service" eval '! running $host'
exec 4<&-
echo "PASS: snapshots in $snapshots"
