#!/bin/sh
# Removes the network cache files (.map, .link, .cache, and the temporary data files .tmp) that have
# not been modified for at least the given number of whole days from the cache folder. Run daily and at load by the per-user agent:
#   sh vcNetCacheCleaner.Mac.sh <cache folder> <days>
# Only the folder's own regular files are touched: no sub-folder, no symbolic link. An empty,
# relative or missing folder, or a count of days that is not a whole number of 1 or more, changes
# nothing.

dir=$1
days=$2

case $dir in
/*) ;;
*) exit 0 ;;
esac
[ -d "$dir" ] || exit 0

case $days in
'' | *[!0-9]* | 0*) exit 0 ;;
esac

# -mtime +N selects files at least N+1 whole days old, so N = days - 1 gives "age >= days". The
# trailing "/." makes find enter a folder given as a link to one; -type f leaves links alone.
# A file is deleted only while the lock of its entry's data file (the same name with ".cache") is
# taken without waiting: the files of an entry that Lumvid holds open stay. A temporary data file is
# its own data file, and goes only while its own lock is taken here (it is left by a process that
# was killed).
find "$dir/." ! -name . -prune -type f \( -name '*.map' -o -name '*.link' -o -name '*.cache' -o -name '*.tmp' \) \
    -mtime +$((days - 1)) -exec perl -e '
use Fcntl qw(:flock O_RDONLY O_NOFOLLOW);
for my $file (@ARGV) {
    my $temporary = $file =~ /\.tmp\z/;
    my $data = $file;
    $data =~ s/\.[^.\/]*\z/.cache/ unless $temporary;
    my $fh;
    if (sysopen($fh, $data, O_RDONLY | O_NOFOLLOW)) {
        next unless flock($fh, LOCK_EX | LOCK_NB);
    } elsif ($temporary) {
        next;
    }
    unlink $file;
}
' {} +
exit 0
