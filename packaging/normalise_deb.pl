#!/usr/bin/perl
# Debian packages: sets the mode recorded in each member's ar header to
# 100644, which CPack takes from the builder's umask. Patched in place.
#   perl normalise_deb.pl FILE.deb...
use strict;
use warnings;

for my $path (@ARGV) {
    open(my $fh, '+<:raw', $path) or die "$path: $!";
    local $/;
    my $ar = <$fh>;
    substr($ar, 0, 8) eq "!<arch>\n" or die "$path: not an ar archive";
    # Each member: a 60-byte header (name 16, time 12, owner 6, group 6,
    # mode 8, size 10, "`\n"), then its bytes, padded to an even length.
    my $at = 8;
    while ($at + 60 <= length $ar) {
        substr($ar, $at + 58, 2) eq "`\n" or die "$path: bad member header at $at";
        substr($ar, $at + 40, 8) = sprintf('%-8s', '100644');
        my $size = substr($ar, $at + 48, 10) + 0;
        $at += 60 + $size + ($size % 2);
    }
    seek($fh, 0, 0) or die;
    print $fh $ar or die;
    close($fh) or die "$path: $!";
}
