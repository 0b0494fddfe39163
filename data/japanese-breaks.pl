#!/usr/bin/perl
# Filters a Japanese man page for groff 1.22, which breaks lines only at
# spaces: puts a break point (\:) between adjacent Japanese characters, except
# before closing and after opening punctuation, and after a Japanese comma,
# full stop or parenthesis before a Latin word; and joins a text line ending in
# Japanese to the next text line (\c) so that the line end does not become a
# space.
use strict;
use warnings;
use utf8;
binmode STDIN, ':encoding(UTF-8)';
binmode STDOUT, ':encoding(UTF-8)';

my $japanese = qr/[\x{3000}-\x{30FF}\x{3400}-\x{9FFF}\x{FF00}-\x{FFEF}]/;
my $closing = qr/[、。）」』ー]/;
my $opening = qr/[（「『]/;

my @lines = <STDIN>;
my $nofill = 0;
for my $i (0 .. $#lines) {
    local $_ = $lines[$i];
    $nofill = 1 if /^\.(EX|nf)\b/;
    $nofill = 0 if /^\.(EE|fi)\b/;
    next if /^\.(TH|SH|SS)\b/ || /^\.\\"/;
    s/((?!$opening)$japanese)(?=(?!$closing)$japanese)/$1\\:/g;
    s/([、。）])(?=[^\s\\、。）」』]|\\f)/$1\\:/g;
    s/\n\z/\\c\n/
        if !$nofill && !/^[.']/ && /$japanese\n\z/
            && $i < $#lines && $lines[$i + 1] !~ /^[.'\n]/;
    $lines[$i] = $_;
}
print @lines;
