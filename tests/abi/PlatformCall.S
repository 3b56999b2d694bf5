/*
 * A caller as the platform's compiler makes one, for the stand-in's entries
 * under the platform's names.
 *
 * PlatformCall(struct platform_call* call) pushes the call's argument
 * words right to left, then, for a virtual call, the this it computes from
 * the object's table, then the hidden result pointer, and calls. It does so
 * under the platform's conditions: the stack only as aligned as asked
 * (%esp mod 16 is call->misalign at the call instruction) and the x87
 * control word as a thread of the platform starts with (0x037F). It
 * reports %eax and %edx, how many bytes the callee took off the stack,
 * whether %ebx, %esi and %edi came back, and the control word after.
 *
 * A virtual call is made as gcc 2.95 makes it: the table pointer is read
 * from the object at call->table_offset, the entry at call->slot gives a
 * 16-bit delta, sign-extended and added to the object's address for this,
 * and the function in the entry's second word.
 */
	.set CALL_FUNCTION, 0
	.set CALL_MISALIGN, 4
	.set CALL_COUNT, 8
	.set CALL_ARGS, 12
	.set CALL_HIDDEN, 16
	.set CALL_OBJECT, 20
	.set CALL_TABLE_OFFSET, 24
	.set CALL_SLOT, 28
	.set CALL_EAX, 32
	.set CALL_EDX, 36
	.set CALL_POPPED, 40
	.set CALL_PRESERVED, 44
	.set CALL_CONTROL_WORD, 48
	.set CALL_THIS, 52

	/* What the callee must give back unchanged. */
	.set KEEP_EBX, 0x0EB0B0EB
	.set KEEP_ESI, 0x05151505
	.set KEEP_EDI, 0x0D1D1D10

	.text
	.globl PlatformCall
	.type PlatformCall, @function
PlatformCall:
	pushl	%ebp
	movl	%esp, %ebp
	pushl	%ebx
	pushl	%esi
	pushl	%edi
	subl	$20, %esp
	/* -16: the caller's control word; -20: %esp at the call;
	   -24, -28: the callee's %eax and %edx */
	fnstcw	-16(%ebp)
	movl	8(%ebp), %esi

	movw	$0x037F, -32(%ebp)
	fldcw	-32(%ebp)

	/* The bytes pushed: the argument words, this, the hidden pointer. */
	movl	CALL_COUNT(%esi), %ecx
	shll	$2, %ecx
	cmpl	$0, CALL_OBJECT(%esi)
	je	1f
	addl	$4, %ecx
1:	cmpl	$0, CALL_HIDDEN(%esi)
	je	2f
	addl	$4, %ecx
2:	andl	$-16, %esp
	movl	%ecx, %eax
	addl	CALL_MISALIGN(%esi), %eax
	negl	%eax
	andl	$15, %eax
	subl	%eax, %esp

	movl	CALL_COUNT(%esi), %ecx
	movl	CALL_ARGS(%esi), %edx
3:	testl	%ecx, %ecx
	jz	4f
	decl	%ecx
	pushl	(%edx,%ecx,4)
	jmp	3b

4:	movl	CALL_FUNCTION(%esi), %eax
	movl	CALL_OBJECT(%esi), %edx
	testl	%edx, %edx
	jz	5f
	movl	CALL_TABLE_OFFSET(%esi), %ecx
	movl	(%edx,%ecx), %ecx		/* the table */
	movl	CALL_SLOT(%esi), %edi
	movswl	(%ecx,%edi), %ebx		/* the entry's delta */
	addl	%edx, %ebx			/* this */
	movl	4(%ecx,%edi), %eax		/* the entry's function */
	movl	%ebx, CALL_THIS(%esi)
	pushl	%ebx

5:	movl	CALL_HIDDEN(%esi), %edx
	testl	%edx, %edx
	jz	6f
	pushl	%edx

6:	movl	%esp, -20(%ebp)
	movl	$KEEP_EBX, %ebx
	movl	$KEEP_ESI, %esi
	movl	$KEEP_EDI, %edi
	call	*%eax
	movl	%eax, -24(%ebp)
	movl	%edx, -28(%ebp)

	xorl	%eax, %eax
	cmpl	$KEEP_EBX, %ebx
	jne	7f
	cmpl	$KEEP_ESI, %esi
	jne	7f
	cmpl	$KEEP_EDI, %edi
	jne	7f
	movl	$1, %eax
7:	movl	8(%ebp), %esi
	movl	%eax, CALL_PRESERVED(%esi)
	movl	-24(%ebp), %eax
	movl	%eax, CALL_EAX(%esi)
	movl	-28(%ebp), %eax
	movl	%eax, CALL_EDX(%esi)
	movl	%esp, %eax
	subl	-20(%ebp), %eax
	movl	%eax, CALL_POPPED(%esi)
	movl	$0, CALL_CONTROL_WORD(%esi)
	fnstcw	CALL_CONTROL_WORD(%esi)

	fldcw	-16(%ebp)
	leal	-12(%ebp), %esp
	popl	%edi
	popl	%esi
	popl	%ebx
	popl	%ebp
	ret
	.size PlatformCall, .-PlatformCall

	.section .note.GNU-stack,"",@progbits
