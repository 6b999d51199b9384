#!/bin/bash
# Makes the on-screen text benchmark set: short, low-bitrate clips with drawn
# words, and manifest.tsv beside them naming, per clip, the words it shows.
#
#   bench/ocr_set/make_set.sh OUT_DIR
#
# manifest.tsv columns: clip file, words shown (blank separated, as drawn),
# text height in pixels (the font size), seconds the text is on screen, case,
# length of the clip in seconds.
# Clips that already exist are kept, so a second run only writes the manifest.
#
# W, H, D (seconds), R (frame rate) and ENC (encoder options) may be set for
# one clip by putting them before it: `W=1920 H=1080 clip ...`.
set -euo pipefail
out=${1:?usage: make_set.sh OUT_DIR}
mkdir -p "$out"
fonts=/usr/share/fonts/truetype/dejavu
W=1280 H=720 D=5 R=25
# As the cameras' own low-bitrate long-GOP recordings are too: few key frames,
# B-frames, a bitrate cap.
LONG_GOP="-g 250 -bf 3 -b:v 900k -maxrate 1200k -bufsize 2400k"
manifest="$out/manifest.tsv"
: >"$manifest.part"
n=0

# clip SOURCE TEXT FONT SIZE COLOUR DRAWOPTS ENABLE POST CASE [WORDS]
#   SOURCE  a lavfi source without size/rate/duration (they are added)
#   DRAWOPTS extra drawtext options (box, border, position), may be empty
#   ENABLE  "a,b" seconds the text is shown; empty means the whole clip
#   POST    filters after the text (blur, rotation), may be empty
clip() {
  local src=$1 text=$2 font=$3 size=$4 colour=$5 opts=$6 enable=$7 post=$8 kind=$9 words=${10:-$2}
  n=$((n + 1))
  local name
  name=$(printf 'ocr%03d.mp4' "$n")
  local textfile="$out/.text$n"
  printf '%s' "$text" >"$textfile"
  local shown=$D
  local draw="drawtext=fontfile=$fonts/$font:textfile=$textfile:fontsize=$size:fontcolor=$colour"
  [[ -n $opts ]] && draw+=":$opts"
  [[ $opts =~ (^|:)x= ]] || draw+=":x=(w-text_w)/2:y=(h-text_h)/2"
  if [[ -n $enable ]]; then
    draw+=":enable='between(t,${enable%,*},${enable#*,})'"
    shown=$(awk -v a="${enable%,*}" -v b="${enable#*,}" 'BEGIN{printf "%g", b-a}')
  fi
  local vf=$draw sep="="
  [[ $src == *=* ]] && sep=":"
  [[ -z $text ]] && vf=null
  [[ -n $post ]] && vf+=",$post"
  if [[ ! -s $out/$name ]]; then
    local enc=${ENC:--crf 30}
    # shellcheck disable=SC2086 # ENC is a list of options
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "$src$sep""s=${W}x${H}:r=$R" -t "$D" -vf "$vf" \
      -c:v libx264 -preset veryfast $enc -pix_fmt yuv420p -an "$out/$name.part.mp4"
    mv "$out/$name.part.mp4" "$out/$name"
  fi
  rm -f "$textfile"
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$words" "$size" "$shown" "$kind" "$D" >>"$manifest.part"
}

B=DejaVuSans-Bold.ttf S=DejaVuSans.ttf SE=DejaVuSerif-Bold.ttf M=DejaVuSansMono-Bold.ttf C=DejaVuSansCondensed-Bold.ttf
SR=DejaVuSerif.ttf SC=DejaVuSerifCondensed-Bold.ttf MR=DejaVuSansMono.ttf

# Large clear words on plain colour, bars and test patterns.
clip color=c=navy HARBOUR $B 96 white "" "" "" plain
clip color=c=darkgreen MARKET $B 80 yellow "" "" "" plain
clip testsrc2 ZEBRA $B 96 white "" "" "" testsrc2
clip smptebars STATION $B 72 black "box=1:boxcolor=white:boxborderw=12" "" "" bars-band
clip color=c=maroon CANYON $SE 88 white "" "" "" plain
clip smptehdbars CANYON $B 96 white "borderw=3:bordercolor=black" "" "" bars
# Yellow letters over the pattern's blue and magenta bars: over its yellow
# bar they would be no letters at all.
clip testsrc2 CANYON $B 80 yellow "x=660:y=(h-text_h)/2" "" "" testsrc2
clip color=c=black GARDEN $S 72 white "" "" "" plain
clip color=c=white BRIDGE $B 72 black "" "" "" plain
clip color=c=gray CASTLE $SE 64 white "" "" "" plain
clip color=c=orange WINTER $B 64 black "" "" "" plain
clip color=c=purple SUMMER $C 72 white "" "" "" plain
clip smptebars FOREST $B 88 white "" "" "" bars
clip rgbtestsrc RIVER $B 96 white "borderw=2:bordercolor=black" "" "" bars
clip testsrc2 ISTANBUL $B 72 white "" "" "" testsrc2
clip color=c=teal ANKARA $M 64 white "" "" "" plain
clip color=c=darkblue MOUNTAIN $S 56 white "" "" "" plain
clip color=c=beige LIBRARY $SE 56 black "" "" "" plain
clip smptehdbars HOSPITAL $B 64 black "box=1:boxcolor=white:boxborderw=10" "" "" bars-band
clip testsrc2 AIRPORT $B 64 black "box=1:boxcolor=white:boxborderw=10" "" "" testsrc2-band
# Banded backgrounds.
clip color=c=darkslategray MUSEUM $B 72 white "" "" "drawbox=y=0:w=iw:h=ih/3:color=steelblue:t=fill" banded
clip color=c=black THEATRE $B 72 yellow "" "" "" plain
# Middle sizes.
clip color=c=navy PALACE $B 48 white "" "" "" plain
clip color=c=black HARVEST $S 44 white "" "" "" plain
clip smptebars TUNNEL $B 48 white "borderw=2:bordercolor=black" "" "" bars
clip testsrc2 VALLEY $B 48 white "" "" "" testsrc2
clip color=c=white ISLAND $SE 40 black "" "" "" plain
clip color=c=darkred CINEMA $B 40 white "" "" "" plain
# Two words on one line, lower case, Turkish letters, a number plate.
clip color=c=navy "NORTH GATE" $B 72 white "" "" "" two-words
clip testsrc2 "BLUE HOUSE" $B 64 white "" "" "" two-words
clip color=c=black "harbour market" $S 72 white "" "" "" lower-case
clip color=c=white "garden party" $B 64 black "" "" "" lower-case
clip color=c=darkgreen "ÇIĞLIK" $B 88 white "" "" "" turkish
clip testsrc2 "ŞEHİR GÜNEŞ" $B 72 white "" "" "" turkish
clip color=c=navy "ÖĞRETMEN" $B 64 yellow "" "" "" turkish
clip testsrc2 "34 ABC 123" $M 72 black "box=1:boxcolor=white:boxborderw=14" "" "" plate
clip color=c=gray "06 KLM 457" $M 64 black "box=1:boxcolor=white:boxborderw=12" "" "" plate
# A word on a sign in a busy scene.
clip testsrc2 EXIT $B 56 white "x=820:y=120" "" "" sign-small
clip testsrc2 STOP $B 64 white "box=1:boxcolor=red:boxborderw=16:x=200:y=420" "" "" sign
clip testsrc2 HOTEL $SE 56 black "box=1:boxcolor=yellow:boxborderw=12:x=700:y=480" "" "gblur=sigma=0.8" sign-blur
# Slight blur.
clip color=c=navy BAKERY $B 72 white "" "" "gblur=sigma=1.5" blur
clip smptebars GALLERY $B 72 white "borderw=2:bordercolor=black" "" "gblur=sigma=1.2" blur
clip color=c=white PHARMACY $S 56 black "" "" "gblur=sigma=1.5" blur
# Rotation of 5 degrees.
clip color=c=navy STADIUM $B 80 white "" "" "rotate=5*PI/180" rotated
clip testsrc2 BEACH $B 80 white "" "" "rotate=-5*PI/180" rotated
clip color=c=white CHURCH $SE 64 black "" "" "rotate=5*PI/180:fillcolor=white" rotated
# Low contrast grey on grey.
clip color=c=0x606060 SILENCE $B 80 0x8a8a8a "" "" "" low-contrast
clip color=c=0x909090 SHADOW $B 72 0x6a6a6a "" "" "" low-contrast
clip color=c=0x404040 WHISPER $S 64 0x5e5e5e "" "" "" low-contrast
# Text over moving bars.
clip smptebars FACTORY $B 80 white "borderw=2:bordercolor=black" "" "scroll=h=0.01" moving-bars
clip smptehdbars HARBOUR $B 72 yellow "borderw=2:bordercolor=black" "" "scroll=h=0.02" moving-bars
clip testsrc2 VILLAGE $B 72 white "borderw=2:bordercolor=black" "" "scroll=h=0.01" moving-bars
# Text shown for only 1 s.
clip color=c=navy FLASH $B 80 white "" "2.2,3.2" "" one-second
clip testsrc2 SIGNAL $B 72 white "" "1.3,2.3" "" one-second
clip color=c=black CLOCK $B 64 yellow "" "3.0,4.0" "" one-second
clip smptebars RADIO $B 72 black "box=1:boxcolor=white:boxborderw=10" "0.6,1.6" "" one-second
# Small text: below the 40 px line the set holds itself to.
clip color=c=navy OCEAN $B 32 white "" "" "" small
clip color=c=black DESERT $S 28 white "" "" "" small
clip testsrc2 PLANET $B 32 white "" "" "" small
clip color=c=white METRO $B 24 black "" "" "" small
# Clips without text: anything stored for them is a false word.
clip testsrc2 "" $B 10 white "alpha=0" "" "" no-text ""
clip smptebars "" $B 10 white "alpha=0" "" "" no-text ""
clip color=c=navy "" $B 10 white "alpha=0" "" "" no-text ""
clip rgbtestsrc "" $B 10 white "alpha=0" "" "" no-text ""
# Coloured monospaced words straight over full-frame colour bars, no border.
clip smptehdbars TICKET $M 80 cyan "" "" "" bars-colour
clip smptehdbars PENCIL $MR 72 magenta "" "" "" bars-colour
W=1920 H=1080 clip smptehdbars GARLIC $M 104 orange "" "" "" bars-colour
W=3840 H=2160 clip smptehdbars HELMET $M 200 0x40ff40 "" "" "" bars-colour
clip smptebars CARPET $M 76 yellow "" "" "" bars-colour
clip rgbtestsrc MIRROR $M 88 red "" "" "" bars-colour
R=30000/1001 ENC=$LONG_GOP clip smptehdbars WALNUT $M 64 0xff6080 "" "" "" bars-colour-gop
# Large bold words straight over the moving test pattern, no border.
clip testsrc2 WAGON $B 112 white "" "" "" testsrc2-large
R=30000/1001 clip testsrc2 CLOUD $B 92 white "" "" "" testsrc2-large
W=1920 H=1080 clip testsrc2 BANNER $C 120 white "" "" "" testsrc2-large
clip testsrc MARBLE $B 96 white "" "" "" testsrc2-large
clip testsrc2 ROCKET $B 84 0x30ff30 "" "" "" testsrc2-colour
ENC=$LONG_GOP clip testsrc2 PILLOW $B 100 white "" "" "" testsrc2-gop
# Serif and monospaced words over a detailed fractal and other busy pictures.
clip mandelbrot TEMPLE $SE 96 white "" "" "" fractal-serif
clip mandelbrot VELVET $SR 84 white "" "" "" fractal-serif
W=1920 H=1080 clip mandelbrot SPIRAL $SC 110 white "" "" "" fractal-serif
clip mandelbrot ANCHOR $M 88 white "" "" "" fractal-mono
W=1920 H=1080 ENC=$LONG_GOP clip mandelbrot FEATHER $SE 90 white "" "" "" fractal-gop
clip "life=mold=10:ratio=0.5:death_color=#203040:life_color=#608090" LANTERN $SE 80 white "" "" "" busy-serif
clip "cellauto=rule=110" KETTLE $MR 72 yellow "" "" "" busy-mono
# A pure colour word on black for two seconds, at the start, middle and end.
W=1920 H=1080 D=6 clip color=c=black MEADOW $B 96 0x00ff00 "" "2,4" "" two-seconds
W=1920 H=1080 D=6 clip color=c=black PARROT $SE 80 0x00ff00 "" "0,2" "" two-seconds
W=1920 H=1080 D=6 clip color=c=black JACKET $M 72 0x00ff00 "x=200:y=820" "4,6" "" two-seconds
W=1920 H=1080 D=6 clip color=c=black COPPER $B 88 0x0000ff "" "2,4" "" two-seconds
W=1920 H=1080 D=6 clip color=c=black SADDLE $S 64 0xff0000 "x=1300:y=120" "1,3" "" two-seconds
W=3840 H=2160 D=6 clip color=c=black HAMMER $B 180 0x00ff00 "" "2,4" "" two-seconds
W=1920 H=1080 D=6 R=30000/1001 ENC=$LONG_GOP clip color=c=black ORCHID $B 88 0x00ff00 "" "3,5" "" two-seconds-gop
mv "$manifest.part" "$manifest"
echo "$n clips in $out"
