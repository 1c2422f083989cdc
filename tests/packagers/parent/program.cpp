// The parent's own program, whose target's name any project may choose.
int main()
{
    return 0;
}
