# Turns the lines of bench/list_accuracy.sh (single or list, delay,
# reported, wire SYN..SYN-ACK, wire SYN..FIN, in ms) into the table of the
# list mode's section of docs/benchmarks.md, and says whether each delayed
# target of the list runs came within the bound the single probe keeps:
# within 1 ms of the wire either way. Usage: awk -f bench/list_accuracy.awk LINES
BEGIN { name["single"] = "single probe"; name["list"] = "list mode" }
{ how = $1; d = $2; key = d " " how
  if ($3 == "none" || $4 == "none") { missing[key]++; next }
  diff = $3 - $4
  if (!(key in n)) { keys[k++] = key; lo[key] = diff; hi[key] = diff }
  n[key]++; sum[key] += diff
  if (diff < lo[key]) lo[key] = diff
  if (diff > hi[key]) hi[key] = diff
  if (!(how in top) || diff > top[how]) top[how] = diff
  if (how == "list" && (diff <= -1 || diff >= 1)) outside++
  if (how == "list") listed++ }
END {
  print "| probe | delay each way, ms | handshakes | mean | min | max |"
  print "|---|---|---|---|---|---|"
  for (i = 0; i < k; i++) {
      split(keys[i], part, " ")
      printf "| %s | %d | %d | %+.3f | %+.3f | %+.3f |\n", name[part[2]], part[1], n[keys[i]],
          sum[keys[i]] / n[keys[i]], lo[keys[i]], hi[keys[i]]
  }
  for (key in missing)
      printf "\n%d handshakes of %s have no time (reported or on the wire).\n", missing[key], key
  print ""
  printf "Of %d delayed handshakes in list runs, %d lay 1 ms or more from the wire%s", listed,
      outside + 0, outside ? "" : ", the bound the single probe keeps"
  printf "; the largest difference was %+.3f ms, beside %+.3f ms for the single probe in the same captures.\n",
      top["list"], top["single"]
}
