#!/usr/bin/env bash
# catalog_check.sh SOURCE_DIR CATALOG.po: fails when a text the sources mark
# for translation (_("...") where shown, N_("...") in the quantity table's
# labels, which the panel translates where it shows them) has no translation
# in the catalog.
set -euo pipefail
src=$1
catalog=$2
pot=$(mktemp --suffix=.pot)
trap 'rm -f "$pot"' EXIT
mapfile -t sources < <(find "$src/src/app" "$src/src/fields" "$src/src/controls" -name '*.cpp' -o -name '*.h' 2>/dev/null | sort)
sources+=("$src/src/driver/quantities.cpp")
xgettext --language=C++ --keyword=_ --keyword=N_ --from-code=UTF-8 --force-po -o "$pot" "${sources[@]}"
count=$(grep -c '^msgid "[^"]' "$pot" || true)
if [ "$count" -eq 0 ]; then
  echo "no marked texts found under $src/src: the check would prove nothing" >&2
  exit 1
fi
# msgcmp reports every text of the sources without a (non-fuzzy) translation.
msgcmp "$catalog" "$pot"
echo "$count marked texts, all translated"
