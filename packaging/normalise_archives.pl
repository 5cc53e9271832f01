#!/usr/bin/perl
# Zip files: sets the owner recorded in each entry's Unix extra field
# (0x7875: version, then size and value of the UID and of the GID) to 0, so
# that the archive does not depend on who built it. Patched in place; sizes
# and checksums are unchanged.
#   perl normalise_archives.pl FILE.zip...
use strict;
use warnings;

for my $path (@ARGV) {
    open(my $fh, '+<:raw', $path) or die "$path: $!";
    local $/;
    my $zip = <$fh>;
    my $changed = 0;
    # Local headers (PK\3\4) keep the name and extra lengths at 26 and 28,
    # and the name at 30; central directory headers (PK\1\2) at 28 and 30,
    # and the name at 46. The extra fields follow the name.
    for my $kind ([ "PK\x03\x04", 26, 30 ], [ "PK\x01\x02", 28, 46 ]) {
        my ($signature, $lengths_at, $fixed) = @$kind;
        my $at = 0;
        while (($at = index($zip, $signature, $at)) >= 0) {
            my ($name_length, $extra_length) = unpack('v v', substr($zip, $at + $lengths_at, 4));
            my $extra = $at + $fixed + $name_length;
            my $end = $extra + $extra_length;
            while ($extra + 4 <= $end) {
                my ($id, $size) = unpack('v v', substr($zip, $extra, 4));
                if ($id == 0x7875 && $size >= 3) {
                    my $field = $extra + 4;
                    my $uid_size = ord(substr($zip, $field + 1, 1));
                    substr($zip, $field + 2, $uid_size) = "\0" x $uid_size;
                    my $gid_size = ord(substr($zip, $field + 2 + $uid_size, 1));
                    substr($zip, $field + 3 + $uid_size, $gid_size) = "\0" x $gid_size;
                    $changed = 1;
                }
                $extra += 4 + $size;
            }
            $at += 4;
        }
    }
    if ($changed) {
        seek($fh, 0, 0) or die;
        print $fh $zip or die;
    }
    close($fh) or die "$path: $!";
}
