#!/usr/bin/env bash
# Builds a real-looking gallery site for the crawl benchmark: Debian's photographs
# (the nature set of mate-backgrounds and the photographs of lomiri-wallpapers-16.04)
# made into three galleries by three of Debian's gallery generators, llgal, igal2 and
# lazygal, each as its users run it (thumbnails, a slide page per photograph with a
# medium-size copy, the original linked), under one site root that links them:
#
#   OUT/site/index.html            the catalogue: the three galleries and a private page
#   OUT/site/robots.txt            refuses /private/ to every robot
#   OUT/site/llgal/                llgal --sx 1024 --sy 768: thumbnails, a scaled slide, the original
#   OUT/site/igal2/                igal2 --bigy 600 -n: thumbnails, a slide 600 high, the original
#   OUT/site/lazygal/              lazygal -O, small 800x600, medium 1280x1024: thumbnails, two sizes, the original
#   OUT/site/private/              a page and a picture no robot may fetch
#   OUT/manifest.txt               one line per picture of the site: md5 size kind path width height photo
#
# The originals are the packages' photographs resized to 1600 pixels on their longer
# side (ImageMagick's convert, quality 88), as a photographer puts them on the web.
# kind: "largest" for the one copy of each photograph that a crawl keeping only the
# largest copy within the default bounds (at least 320 x 200 pixels, 20 to 500 KB)
# should keep (most pixels, then most bytes; of equal bytes at several addresses, the
# first), "same" for the same bytes at another address, "copy" for every other copy
# (thumbnails and slides, in bounds or not), "private" for the picture robots.txt
# refuses; photo is the photograph's name (pNN...).
#
#   bench/gallery_site.sh OUT      (builds once; a finished OUT of the same script is kept)
set -euo pipefail

out=${1:?usage: gallery_site.sh OUT}
case $out in /*) ;; *) out=$PWD/$out ;; esac

# what it builds from is installed by the project's one install script
"$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts/install-deps.sh" --bench
packages=(llgal igal2 lazygal imagemagick mate-backgrounds lomiri-wallpapers-16.04)

stamp="$(md5sum < "${BASH_SOURCE[0]}" | cut -d' ' -f1) $(dpkg-query -W -f='${Version} ' "${packages[@]}")"
if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$stamp" ]; then
  exit 0
fi
rm -rf "$out"
mkdir -p "$out/originals" "$out/site"

# The photographs: the packages' pictures that are photographs (the others are drawings,
# renderings and gradients), named pNN + a short name of letters and digits only, so
# that no generator escapes a character of an address
mate=/usr/share/backgrounds/mate/nature
lomiri=/usr/share/backgrounds
photos=(
  "$mate/Aqua.jpg" "$mate/Blinds.jpg" "$mate/Dune.jpg" "$mate/FreshFlower.jpg" "$mate/Garden.jpg"
  "$mate/GreenMeadow.jpg" "$mate/LadyBird.jpg" "$mate/RainDrops.jpg" "$mate/Storm.jpg" "$mate/TwoWings.jpg"
  "$mate/Wood.jpg" "$mate/YellowFlower.jpg"
  "$lomiri/Bridge_by_Sander_Klootwijk.jpg" "$lomiri/Dragonfly_by_Bolly.jpg" "$lomiri/Picture_0B_by_freespace.jpg"
  "$lomiri/Picture_1A_by_freespace.jpg" "$lomiri/Wine_by_Jakkub_Mede.jpg" "$lomiri/aitzgorri_by_Aitzol_Berasategi.jpg"
  "$lomiri/free_by_Peter_Nerlich.jpg" "$lomiri/friends_by_Aitzol_Berasategi.jpg" "$lomiri/greentock_by_Peter_Nerlich.jpg"
  "$lomiri/life_by_Aitzol_Berasategi.jpg" "$lomiri/picosdeeuropa_by_Aitzol_Berasategi.jpg"
  "$lomiri/seeding_by_Clements_Engelhardt.jpg" "$lomiri/sunset_by_Aitzol_Berasategi.jpg"
)
n=0
for f in "${photos[@]}"; do
  n=$((n + 1))
  short=$(basename "$f" .jpg | sed 's/_by_.*//' | tr -cd 'A-Za-z0-9' | tr 'A-Z' 'a-z')
  convert "$f" -resize '1600x1600>' -quality 88 "$out/originals/$(printf 'p%02d%s' $n "$short").jpg"
done

site=$out/site
# generators link their own home pages; the site links nothing off the machine
local_only() {
  find "$1" -name '*.html' -print0 | xargs -0 sed -i -E 's#href="https?://[^"]*"#href="index.html"#g'
}

mkdir -p "$site/llgal"
cp "$out"/originals/*.jpg "$site/llgal/"
(cd "$site/llgal" && llgal --sx 1024 --sy 768 --title "Photographs (llgal)" > "$out/llgal.log" 2>&1)
# its style sheet names a background it does not copy
[ -e "$site/llgal/.llgal/tile.png" ] || cp /usr/share/llgal/tile.png "$site/llgal/.llgal/"

mkdir -p "$site/igal2"
cp "$out"/originals/*.jpg "$site/igal2/"
(cd "$site/igal2" && igal2 --bigy 600 -n > "$out/igal2.log" 2>&1)
rm -f "$site"/igal2/.*template*.html

mkdir -p "$out/album/Photographs"
cp "$out"/originals/*.jpg "$out/album/Photographs/"
lazygal --quiet -O -s small=800x600,medium=1280x1024 -o "$site/lazygal" "$out/album/Photographs" > "$out/lazygal.log" 2>&1
local_only "$site"

mkdir -p "$site/private"
convert "$out/originals/p01aqua.jpg" -gravity center -crop 50%x50%+0+0 +repage -quality 90 "$site/private/crop.jpg"
cat > "$site/private/index.html" << 'HTML'
<html><head><title>Private</title></head><body><h1>Private</h1>
<p><a href="crop.jpg">A picture for the family</a></p>
</body></html>
HTML
printf 'User-agent: *\nDisallow: /private/\n' > "$site/robots.txt"
cat > "$site/index.html" << 'HTML'
<html><head><title>Photographs</title></head><body><h1>Photographs</h1>
<ul>
<li><a href="llgal/index.html">The photographs by llgal</a></li>
<li><a href="igal2/index.html">The photographs by igal2</a></li>
<li><a href="lazygal/index.html">The photographs by lazygal</a></li>
<li><a href="private/index.html">Family</a></li>
</ul>
</body></html>
HTML

# The manifest: every picture with its size, dimensions and photograph, and which one
# a crawl keeping the largest copy in bounds should keep
(cd "$site" && find . -name '*.jpg' -type f | sed 's#^\.##' | sort) | while read -r path; do
  file=$site$path
  photo=$(grep -oE 'p[0-9]{2}[a-z0-9]+' <<< "$(basename "$path")" | head -n 1 || true)
  kind=copy
  case $path in /private/*) kind=private photo=- ;; esac
  printf '%s %s %s %s %s\n' "$(md5sum < "$file" | cut -d' ' -f1)" "$(stat -c %s "$file")" "$kind" "$path" \
    "$(identify -format '%w %h' "$file[0]") ${photo:--}"
done > "$out/manifest.all"
awk '
  $3 == "copy" { within = $5 >= 320 && $6 >= 200 && $2 >= 20480 && $2 <= 512000
                 if (within && (!($7 in best) || $5 * $6 > px[$7] || ($5 * $6 == px[$7] && $2 > by[$7]))) {
                   best[$7] = NR; px[$7] = $5 * $6; by[$7] = $2; md[$7] = $1 } }
  { line[NR] = $0; photo[NR] = $7; sum[NR] = $1 }
  END { for (i = 1; i <= NR; i++) {
          split(line[i], f, " ")
          if (f[3] == "copy" && best[f[7]] == i) f[3] = "largest"
          else if (f[3] == "copy" && (f[7] in best) && md[f[7]] == f[1]) f[3] = "same"
          print f[1], f[2], f[3], f[4], f[5], f[6], f[7] } }' "$out/manifest.all" > "$out/manifest.txt"
rm "$out/manifest.all"
# every photograph has a copy in bounds
photos_in=$(ls "$out"/originals | wc -l)
largest=$(awk '$3 == "largest"' "$out/manifest.txt" | wc -l)
if [ "$largest" -ne "$photos_in" ]; then
  echo "gallery_site: $largest of $photos_in photographs have a copy within the bounds" >&2
fi
echo "$stamp" > "$out/stamp"
