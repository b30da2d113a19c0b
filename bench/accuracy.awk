# Turns the lines of bench/compare.sh (tool, delay, reported, wire
# SYN..SYN-ACK, wire SYN..FIN, in ms) into the table of docs/benchmarks.md
# and says, from the same data, where and why quelvix's difference leaves the
# range -1..0. Usage: awk -f bench/accuracy.awk LINES
{ tool = $1; d = $2; key = d " " tool; diff = $3 - $4
  if (!(key in n)) { keys[k++] = key; lo[key] = diff; hi[key] = diff }
  n[key]++; sum[key] += diff
  if (diff < lo[key]) lo[key] = diff
  if (diff > hi[key]) hi[key] = diff
  if (tool != "quelvix" || diff <= 0) next
  # Above the wire. Past the client FIN (which follows the end
  # reading), only a start reading that far ahead of the SYN
  # explains it; else it is the next whole ms above the wire time,
  # or an end reading that came late, and the FIN with it.
  above[d]++
  if ($3 > $5) {
      lead[d]++
      if ($3 - $5 > lead_max[d]) lead_max[d] = $3 - $5
      if (diff > lead_diff[d]) lead_diff[d] = diff
  }
  else if ($3 == int($4) + 1) { next_ms[d]++; if (diff > next_max[d]) next_max[d] = diff }
  else { late[d]++; if (diff > late_max[d]) late_max[d] = diff } }
END {
  print "| tool | delay each way, ms | runs | mean | min | max |"
  print "|---|---|---|---|---|---|"
  for (i = 0; i < k; i++) {
      split(keys[i], part, " ")
      printf "| %s | %d | %d | %+.3f | %+.3f | %+.3f |\n", part[2], part[1], n[keys[i]],
          sum[keys[i]] / n[keys[i]], lo[keys[i]], hi[keys[i]]
  }
  print ""
  print "quelvix above 0, from the same capture:"
  print ""
  for (i = 0; i < k; i++) {
      split(keys[i], part, " "); d = part[1]
      if (part[2] != "quelvix") continue
      if (!(d in above)) { printf "- %d ms: none of %d runs.\n", d, n[keys[i]]; continue }
      printf "- %d ms: %d of %d runs.", d, above[d], n[keys[i]]
      if (next_ms[d])
          printf " %d printed the whole ms just above the wire time (at most %.3f ms above it), within the SYN..FIN time.", next_ms[d], next_max[d]
      if (late[d])
          printf " %d printed more, up to %.3f ms above the wire time, within the SYN..FIN time: the end reading came late, and the FIN with it.", late[d], late_max[d]
      if (lead[d])
          printf " %d printed more than the SYN..FIN time (up to %.3f ms above the wire time), by at most %.3f ms: the start reading came at least that long before the SYN.", lead[d], lead_diff[d], lead_max[d]
      printf "\n"
  }
  print ""
  print "quelvix truncates its own span, from its start reading, taken before its"
  print "connect call sends the SYN, to its end reading, taken after the SYN-ACK"
  print "has arrived and the process has woken. That span is a little longer than"
  print "the wire time, so where the wire time lies just below a whole millisecond,"
  print "the truncated span can be the next one, a fraction of a millisecond above"
  print "the wire. On a busy machine the process can also wake well after the"
  print "SYN-ACK, and then the result is late by that much. The client sends its"
  print "FIN only after the end reading, so a result within the SYN..FIN time needs"
  print "no more than that to explain it; one beyond it shows the start reading's"
  print "lead over the SYN."
}
