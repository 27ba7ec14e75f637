# The plots of docs/scale.md from bench/fleet/run-scenarios.sh's CSVs:
#   gnuplot -e "dir='build/fleet-scenarios'; docs='docs'" bench/fleet/scenarios.gp
# Columns: second, requests, answered, throttled, failed, outstanding, capacity.
set datafile separator ','
set terminal pngcairo size 1000,420 font ',10'
set key top right
set grid
set ylabel 'requests a second at the service'

set xlabel 'hours'
set output docs.'/scale-steady.png'
set title 'A day of imports, 100,000 hosts: requests a second'
plot dir.'/steady.csv' every ::1 using ($1/3600):2 with lines lw 1 title 'requests', \
     dir.'/steady.csv' every ::1 using ($1/3600):7 with lines lw 2 dt 2 lc rgb 'black' title 'capacity'

set output docs.'/scale-outage.png'
set title 'Outages of 10 minutes and 2 hours at 12:00 (refused connections), Retry-After 1'
set xrange [11.5:16]
plot dir.'/outage2h.csv' every ::1 using ($1/3600):2 with lines lw 1 title '2 h outage', \
     dir.'/outage10.csv' every ::1 using ($1/3600):2 with lines lw 1 title '10 min outage', \
     dir.'/outage2h.csv' every ::1 using ($1/3600):7 with lines lw 2 dt 2 lc rgb 'black' title 'capacity'

set output docs.'/scale-outage-policies.png'
set title 'After the 2-hour outage: Retry-After 1, 30, spread 1-60, and the plug-in jitter 50 %'
set xrange [13.9:14.6]
plot dir.'/outage2h.csv' every ::1 using ($1/3600):2 with lines lw 1 title 'Retry-After 1', \
     dir.'/outage2h-ra30.csv' every ::1 using ($1/3600):2 with lines lw 1 title 'Retry-After 30', \
     dir.'/outage2h-ra1-60.csv' every ::1 using ($1/3600):2 with lines lw 1 title 'Retry-After 1-60', \
     dir.'/outage2h-jit50.csv' every ::1 using ($1/3600):2 with lines lw 1 title 'Retry-After 1, jitter 50 %', \
     dir.'/outage2h.csv' every ::1 using ($1/3600):7 with lines lw 2 dt 2 lc rgb 'black' title 'capacity'

set output docs.'/scale-halfcap.png'
set title 'Capacity halved from 12:00 to 16:00'
set xrange [11:20]
plot dir.'/halfcap.csv' every 10::1 using ($1/3600):2 with lines lw 1 title 'Retry-After 1', \
     dir.'/halfcap-ra1-60.csv' every 10::1 using ($1/3600):2 with lines lw 1 title 'Retry-After 1-60', \
     dir.'/halfcap.csv' every 10::1 using ($1/3600):7 with lines lw 2 dt 2 lc rgb 'black' title 'capacity'

set output docs.'/scale-release.png'
set title 'Release day: 100,000 hosts with 100 files each start within a minute'
set xlabel 'minutes'
set xrange [0:*]
set logscale y
plot dir.'/release.csv' every ::1 using ($1/60):2 with lines lw 1 title 'Retry-After 1', \
     dir.'/release-ra30.csv' every ::1 using ($1/60):2 with lines lw 1 title 'Retry-After 30', \
     dir.'/release-ra1-60.csv' every ::1 using ($1/60):2 with lines lw 1 title 'Retry-After 1-60', \
     dir.'/release-jit50.csv' every ::1 using ($1/60):2 with lines lw 1 title 'Retry-After 1, jitter 50 %', \
     dir.'/release.csv' every ::1 using ($1/60):3 with lines lw 1 lc rgb 'gray' title 'answered (Retry-After 1)', \
     dir.'/release.csv' every ::1 using ($1/60):7 with lines lw 2 dt 2 lc rgb 'black' title 'capacity'

set output docs.'/scale-release-outage.png'
set title 'Release day with a 10-minute outage at minute 5: the herd when the service comes back'
set xrange [0:*]
plot dir.'/release-out10.csv' every ::1 using ($1/60):2 with lines lw 1 title 'jitter off', \
     dir.'/release-out10-jit50.csv' every ::1 using ($1/60):2 with lines lw 1 title 'jitter 50 %', \
     dir.'/release-out10.csv' every ::1 using ($1/60):7 with lines lw 2 dt 2 lc rgb 'black' title 'capacity'
