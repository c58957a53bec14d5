#!/usr/bin/env bash
# The photograph corpus of the benchmarks, sourced by bench/run.sh and bench/cache.sh.

# Generates (once; kept in WORK for the next run) COUNT photographs of WIDTH x HEIGHT in three
# sets and prints the corpus folder: seeded plasma fractals with Gaussian noise, as detailed and
# as noisy as a photograph, 4:2:0 at quality 92 (baseline/); the same pictures made progressive
# losslessly (progressive/); copies cut at 35, 60 or 85 % of their bytes (cut/).
velbrin_photo_corpus() {
  local work=$1 count=$2 width=$3 height=$4
  local corpus=$work/corpus-${count}x${width}x${height}
  local i name from percent size
  if [[ ! -f "$corpus/complete" ]]; then
    echo "== generating the corpus in $corpus" >&2
    rm -rf "$corpus"
    mkdir -p "$corpus/baseline" "$corpus/progressive" "$corpus/cut"
    for ((i = 1; i <= count; i++)); do
      name=$(printf 'photo%02d.jpg' "$i")
      /usr/bin/convert -seed "$i" -size "$((width / 4))x$((height / 4))" plasma:fractal \
        -resize "${width}x${height}!" -seed "$i" -attenuate 0.4 +noise Gaussian \
        -sampling-factor 2x2 -quality 92 -interlace none "$corpus/baseline/$name"
      /usr/bin/jpegtran -progressive -copy all -outfile "$corpus/progressive/$name" \
        "$corpus/baseline/$name"
      from=$([[ $((i % 2)) -eq 1 ]] && echo baseline || echo progressive)
      percent=$((35 + 25 * (i % 3)))
      size=$(stat -c %s "$corpus/$from/$name")
      head -c "$((size * percent / 100))" "$corpus/$from/$name" \
        >"$corpus/cut/$(printf 'cut%02d.jpg' "$i")"
    done
    touch "$corpus/complete"
  fi
  echo "$corpus"
}

# Generates (once) one 50-megapixel picture, 8192 x 6144, 4:4:4 at quality 92, made progressive
# losslessly, and prints its path: the picture whose coefficients libjpeg's progressive decoder
# holds all at once (about 300 MB).
velbrin_large_progressive() {
  local work=$1
  local file=$work/large-8192x6144-444-progressive.jpg
  if [[ ! -f "$file" ]]; then
    echo "== generating $file" >&2
    /usr/bin/convert -seed 50 -size 2048x1536 plasma:fractal -resize '8192x6144!' -seed 50 \
      -attenuate 0.4 +noise Gaussian -sampling-factor 1x1 -quality 92 -interlace none \
      "$work/large-baseline.jpg"
    /usr/bin/jpegtran -progressive -copy all -outfile "$file.part" "$work/large-baseline.jpg"
    rm -f "$work/large-baseline.jpg"
    mv "$file.part" "$file"
  fi
  echo "$file"
}
