# What differs between two runs over the same folder that write the same
# files: the times, the thread count, the run's own output folder and, on
# the page, the command as typed and the compile cache's folder. Sourced by
# compare-outputs.sh and check-recipes.sh; each function blanks them in one
# file in place.

# results.tsv: the three times of each row (columns 8-10).
blank_row_times() {
  sed -E -i 's/^(([^\t]*\t){7})[^\t]*\t[^\t]*\t[^\t]*\t/\1T\tT\tT\t/' "$1"
}

# report.html's data: the output folder, the thread count, the wall time,
# the three times of each row, the command and the cache folder.
blank_page_times() {
  sed -E -i -e 's/"out":"[^"]*"/"out":"OUT"/' -e 's/"jobs":[0-9]+/"jobs":T/' \
    -e 's/"wallSeconds":[^,]*/"wallSeconds":T/g' \
    -e 's/(\["[^"]*","[^"]*","[^"]*",[0-9]+,[0-9]+,[0-9]+,[01],)[^,]+,[^,]+,[^,]+,/\1T,T,T,/g' \
    -e 's/"command":\[[^]]*\]/"command":C/' -e 's/"cacheFolder":"[^"]*"/"cacheFolder":C/' "$1"
}

# report.html's data of a merge against one run's: the shards, whether a
# cache was on and what it did for each row (the code after the row's
# files, before a name's link).
blank_page_merge() {
  sed -E -i -e 's/"shards":\[([^][]|\[[^]]*\])*\]/"shards":S/' -e 's/"cache":(true|false)/"cache":C/' \
    -e 's/(,[0-9]+),[0-9]+((,"[^"]*")?\])/\1,C\2/g' "$1"
}

# summary.json: the thread count, the wall time and the times per step.
blank_summary_times() {
  sed -E -i -e 's/"(threads|wallSeconds)":[0-9.e+-]+/"\1":T/g' -e 's/"stepSeconds":\{[^}]*\}/"stepSeconds":T/' "$1"
}
