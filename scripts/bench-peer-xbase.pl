#!/usr/bin/perl
# The CDX peer in bench-tables.sh --scale: Perl's XBase (Debian's libdbd-xbase-perl), which reads
# a table through a tag of its compound index. Opens FILE.DBF and the tag FILENAME of FILE.CDX and
# seeks KEY, or with "-" one key a line from standard input; prints each record number (1-based)
# or "not found", and exits 1 when any was not found, as "kvdtables seek" does.
#
# usage: bench-peer-xbase.pl FILE.DBF FILE.CDX KEY|-
use strict;
use warnings;
use XBase;

my ($dbf, $cdx, $key) = @ARGV;
my $table = XBase->new($dbf) or die XBase->errstr;
my $cursor = $table->prepare_select_with_index([$cdx, "FILENAME"], "FILENAME")
    or die $table->errstr;
my $missing = 0;
my $answer = sub {
    my ($wanted) = @_;
    $cursor->find_eq($wanted);
    my @found = $cursor->fetch;
    if (@found && $found[0] =~ /^\Q$wanted\E *$/) {
        print $cursor->last_fetched + 1, "\n";
    } else {
        print "not found\n";
        $missing = 1;
    }
};
if ($key eq "-") {
    while (my $line = <STDIN>) {
        chomp $line;
        $answer->($line);
    }
} else {
    $answer->($key);
}
exit $missing;
