#!/usr/bin/env bash
# Drives the whole program in tmux the way a user would: the terminal front end, the real service,
# the yt-dlp stand-in on PATH (YouTube cannot be reached from a test) and the real FFmpeg. It
# searches with Turkish letters, selects two results, downloads them, stops a second batch and
# quits. Every screen it checks is kept as a snapshot (plain text, and with colours as .ans).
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
music="$work/home/Müzik Arşivi"
# The front end starts in the folder the desktop's user-dirs setting names for music.
printf 'XDG_MUSIC_DIR="$HOME/Müzik Arşivi"\n' >"$work/config/user-dirs.dirs"

hit() {  # title artist uploader url duration: one line of search output, as a JSON string's text
  printf '{\\"title\\":\\"%s\\",\\"artist\\":\\"%s\\",\\"uploader\\":\\"%s\\",\\"webpage_url\\":\\"%s\\",\\"duration\\":%s}\\n' "$@"
}
ok_download='{"out":"[youtube] x: Downloading webpage\n"},
  {"out":"[download] Destination: x.webm\n"},{"out":"[download]  42.0% of 3.00MiB at 1MiB/s\n"},
  {"sleep":0.3},{"out":"[download] 100% of 3.00MiB in 00:01\n"},
  {"out":"[ExtractAudio] Destination: x.mp3\n"},{"sleep":0.3}'
write_scenario() {  # the rule for v=bbb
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
 {"match": "v=aaa", "actions": [$ok_download]},
 {"match": "v=bbb", "actions": [$1]},
 {"match": "v=ccc", "actions": [$ok_download]}
]}
EOF
}
write_scenario "$ok_download"

n=0
snap() {  # name: keeps the screen as it is now
  n=$((n + 1))
  local base
  base=$(printf '%s/%02d-%s' "$snapshots" "$n" "$1")
  tmux -S "$sock" capture-pane -p -t tui >"$base.txt"
  tmux -S "$sock" capture-pane -p -e -t tui >"$base.ans"
}
screen() { tmux -S "$sock" capture-pane -p -t tui; }
keys() { tmux -S "$sock" send-keys -t tui "$@"; sleep 0.15; }
fail() {
  echo "FAIL: $*"
  snap failure || true
  echo "---- screen ----"
  cat "$(ls "$snapshots"/*failure.txt | tail -1)" || true
  exit 1
}
wait_for() {  # text [seconds]: waits until the screen shows the text
  local deadline=$((SECONDS + ${2:-20}))
  until screen | grep -qF -- "$1"; do
    [ $SECONDS -lt $deadline ] || fail "the screen never showed: $1"
    sleep 0.2
  done
}
wait_count() {  # text count [seconds]: waits until the text shows on exactly count lines
  local deadline=$((SECONDS + ${3:-20}))
  until [ "$(screen | grep -cF -- "$1")" -eq "$2" ]; do
    [ $SECONDS -lt $deadline ] || fail "the screen never showed $2 lines with: $1"
    sleep 0.2
  done
}
expect() { screen | grep -qF -- "$1" || fail "missing: $1"; }
running() {  # pid: alive and not merely waiting to be reaped
  [ -e "/proc/$1" ] && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]
}
expect_not() { ! screen | grep -qF -- "$1" || fail "unexpected: $1"; }

cat >"$work/tmux.conf" <<'EOF'
set -g default-terminal "tmux-256color"
EOF
tmux -S "$sock" -f "$work/tmux.conf" -u new-session -d -s tui -x 120 -y 62 \
  env -u DISPLAY -u WAYLAND_DISPLAY LANG=C.UTF-8 LC_ALL=C.UTF-8 HOME="$work/home" \
  XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" PATH="$work/bin:/usr/bin:/bin" \
  FAKE_YTDLP_SCENARIO="$work/scenario.json" \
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
  "Korumalı yayınlar yalnızca arama amaçlıdır. İlk kullanımda motorlar internetten otomatik"; do
  expect "$text"
done
snap start

# Search from the query box with Turkish letters; Enter searches.
keys C-u
keys -l "Grup Örnek"
keys Enter
wait_for "3 filtrelenmiş eser. Ctrl veya Shift ile seçin."
expect "[YouTube] Grup Örnek - Yağmur Sonrası (Official Video)  |  Grup Örnek Resmi  |  03:35"
expect "[YouTube] Gece Yolcusu  |  Grup Örnek  |  04:05"
expect "[YouTube] Uzun Yol  |  Grup Örnek  |  10:10"
expect_not "Remix"
expect_not "Tüm Albüm"
expect_not "Grup Örnek kısa"
snap results

# Select the first two results, tick the permit box, start the batch.
keys Tab Tab Tab Tab Tab Tab  # source, search, all, none, strict, results
keys Space Down Space
[ "$(screen | grep -cF ' ● [YouTube]')" -eq 2 ] || fail "two rows should be selected"
keys Tab Tab Tab Tab Tab Space  # dir, pick, fmt, quality, permit
expect "[x] İndirme hakkım"
sleep 1.5  # the start button follows the selection at the next tick
keys Tab Enter  # setup is disabled while the tools are there, so Tab lands on start
wait_count "Tamamlandı" 2 30
wait_for "Hazır"
expect "[YouTube] Grup Örnek - Yağmur Sonrası (Official Video)  |  Grup Örnek Resmi  |  03:35"
[ "$(screen | grep -cF '100%')" -eq 2 ] || fail "both rows should show 100%"
# The log: open "Teknik ayrıntılar".
keys Tab Tab Tab Enter  # stop, queue, details
wait_for "▾ Teknik ayrıntılar"
wait_for "Kuyruk sona erdi."
expect "Tamamlandı: https://www.youtube.com/watch?v=bbb"
expect "[ExtractAudio] Destination: x.mp3"
snap log-end
keys PPage  # the first download's lines are above the box's end
expect "Tamamlandı: https://www.youtube.com/watch?v=aaa"
expect "[download]  42.0% of 3.00MiB at 1MiB/s"
[ -d "$music" ] || fail "the music folder was not created"
snap first-batch

# A second batch that hangs in its first download: "Durdur" ends it.
write_scenario '{"pid":"'"$work"'/fake.pid"},{"out":"[download]   5.0% of 3.00MiB\n"},{"sleep":120}'
keys BTab BTab BTab BTab BTab BTab BTab BTab BTab  # back to results
keys Up Space Down Down Space  # deselect the first row, select the third
[ "$(screen | grep -cF ' ● [YouTube]')" -eq 2 ] || fail "two rows should be selected"
sleep 1.5
keys Tab Tab Tab Tab Tab Tab Enter  # dir, pick, fmt, quality, permit, start
wait_for "5.0%"
wait_for "Çalışıyor"
expect "İndiriliyor"
expect "Bekliyor"
snap second-batch-running
keys Tab Enter  # stop
wait_for "Durduruldu"
wait_for "İptal edildi"
wait_for "Hazır"
wait_for "İşlem sonucu:"
expect_not "Tamamlandı: https://www.youtube.com/watch?v=bbb"
snap second-batch-stopped
running "$(cat "$work/fake.pid")" && fail "the stopped download is still running"

# Quitting while a download runs stops it before the program ends. (The shell in the pane stays
# on, so that no hang-up of the terminal kills the download in its place.)
rm -f "$work/fake.pid"
sleep 1.5
keys BTab Enter  # start
wait_for "5.0%"
wait_for "Çalışıyor"
[ -s "$work/fake.pid" ] || fail "the third batch did not start its download"
snap third-batch-running
keys q
deadline=$((SECONDS + 10))
until [ -s "$work/exit-status" ]; do
  [ $SECONDS -lt $deadline ] || fail "the program did not end after q"
  sleep 0.2
done
status=$(cat "$work/exit-status")
[ "$status" = 0 ] || fail "the program ended with status $status"
deadline=$((SECONDS + 5))
while running "$(cat "$work/fake.pid")"; do
  [ $SECONDS -lt $deadline ] || fail "quitting left the download running"
  sleep 0.2
done
# The terminal is handed back clean: no report of a sanitizer build or a crash on it.
sleep 0.5
snap after-quit
expect_not "Sanitizer"
expect_not "runtime error"
echo "PASS: snapshots in $snapshots"
